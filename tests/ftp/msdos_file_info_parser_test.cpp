/*
 * Checks the MS-DOS parser in both directions, from a server's line to a record and from a record
 * back to a line. CanParse is the strict side and refuses a line without a real date or a name;
 * ParseLine takes what it can read of a broken line and falls back to midnight or size 0. Both
 * kinds of line are tried on a fixture whose clock is stopped, since two-digit years depend on the
 * current date. The last test joins the two directions in a round trip.
 */
#include "ftp/msdos_file_info_parser.h"

#include "tests/ftp/listing_test_support.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

class MsDosParser : public testing::Test {
protected:
    void SetUp() override { Parser.SetClock(StoppedAt(At(2026, 3, 10, 12))); }
    TqnMsDosFileInfoParser Parser;
};

// Lines as IIS writes them in its MS-DOS style (two- and four-digit years, AM/PM), and as
// other Windows servers do with a 24-hour clock.
TEST_F(MsDosParser, ReadsServersLines) {
    // Dates put the month first. 12:00AM is 0:00 and 12:45PM stays 12:45, while 03:04PM becomes
    // 15:04; 14:30 without a marker is taken as it is. The folder mark is accepted in lower case
    // too.
    struct Case {
        const char* Line;
        bool Directory;
        int64_t Size;
        TDateTime Date;
        const char* Name;
    } Cases[] = {
        {"10-16-05  03:04PM       <DIR>          my docs", true, 0, At(2005, 10, 16, 15, 4),
         "my docs"},
        {"02-03-04  10:30AM       <DIR>          aspnet_client", true, 0, At(2004, 2, 3, 10, 30),
         "aspnet_client"},
        {"10-26-15  04:14PM                 1234 readme.txt", false, 1234, At(2015, 10, 26, 16, 14),
         "readme.txt"},
        {"01-16-98  12:00AM           5368709120 dvd image.iso", false, 5368709120,
         At(1998, 1, 16, 0, 0), "dvd image.iso"},
        {"07-04-99  12:45PM                    0 noon.txt", false, 0, At(1999, 7, 4, 12, 45),
         "noon.txt"},
        {"02-29-2024  11:59PM                 17 leap.txt", false, 17, At(2024, 2, 29, 23, 59),
         "leap.txt"},
        {"12-05-18  14:30                    512 log.txt", false, 512, At(2018, 12, 5, 14, 30),
         "log.txt"},
        {"11-30-25  09:15AM       <dir>          lower case", true, 0, At(2025, 11, 30, 9, 15),
         "lower case"},
        {"10-16-05  03:04PM                 2048 trailing.txt  \r\n", false, 2048,
         At(2005, 10, 16, 15, 4), "trailing.txt"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Line);
        EXPECT_TRUE(Parser.CanParse(C.Line));
        TqnFtpFileInfo Info;
        Parser.ParseLine(Info, C.Line);
        EXPECT_EQ(Info.IsDirectory(), C.Directory);
        EXPECT_EQ(Info.Size(), C.Size);
        EXPECT_EQ(DateText(Info.ModifiedDate()), DateText(C.Date));
        // Spaces at the end are cut along with the line break, so trailing.txt comes out without
        // its two.
        EXPECT_EQ(Info.FileName(), C.Name);
        EXPECT_FALSE(Info.IsLink());
    }
}

TEST_F(MsDosParser, RefusesLinesWithoutADateOrName) {
    // The date is checked against the calendar, not only for its shape: 30 February and month 13
    // are refused. Lines in the Unix and AS/400 forms have to be refused as well, because this
    // parser comes first in the shared list and would otherwise take them from the others.
    for (const char* Line : {"", "10-16-05  03:04PM       <DIR>", "02-30-05  03:04PM  1 feb30",
                             "13-01-05  03:04PM  1 month13", "10/16  03:04PM  1 two-parts",
                             "-rw-r--r--   1 user group 1024 Jan 15 10:30 unix.txt",
                             "QSYS  77824 02/23/00 15:09:55 *DIR  QSYS/", "total 8"}) {
        SCOPED_TRACE(Line);
        EXPECT_FALSE(Parser.CanParse(Line));
    }
}

// A time that does not exist leaves the date at midnight; a size that is not a number (or does
// not fit 64 bits) counts as 0, never as an error.
TEST_F(MsDosParser, TakesWhatIsReadableOfABrokenLine) {
    TqnFtpFileInfo Info;
    Parser.ParseLine(Info, "10-16-05  25:61PM  99999999999999999999 big");
    EXPECT_EQ(DateText(Info.ModifiedDate()), DateText(At(2005, 10, 16)));
    EXPECT_EQ(Info.Size(), 0);
    EXPECT_EQ(Info.FileName(), "big");
    // The largest size that fits 64 bits is still read exactly; only beyond it does the value fall
    // to 0.
    Parser.ParseLine(Info, "10-16-05  03:04PM  9223372036854775807 max");
    EXPECT_EQ(Info.Size(), INT64_MAX);
}

// A record filled from one line never keeps what an earlier line set.
TEST_F(MsDosParser, StartsEachLineFromAnEmptyRecord) {
    TqnFtpFileInfo Info;
    Parser.ParseLine(Info, "10-16-05  03:04PM       <DIR>          docs");
    Parser.ParseLine(Info, "10-16-05  03:04PM                  10 file.txt");
    EXPECT_FALSE(Info.IsDirectory());
    // A line this parser cannot read empties the record too, so the name and date of the previous
    // file are gone.
    Parser.ParseLine(Info, "short line");
    EXPECT_EQ(Info.FileName(), "");
    EXPECT_EQ(Info.ModifiedDate(), 0);
}

TEST_F(MsDosParser, WritesLinesItReadsBack) {
    TqnFtpFileInfo Docs;
    Docs.SetIsDirectory(true);
    Docs.SetFileName("my docs");
    Docs.SetModifiedDate(At(2005, 10, 16, 15, 4));
    // The folder mark and the right-aligned size are padded so that the name starts in the same
    // column in both kinds of line.
    EXPECT_EQ(Parser.FormatLine(Docs), "10-16-05  03:04PM       <DIR>          my docs");

    TqnFtpFileInfo Big;
    Big.SetFileName("big.iso");
    Big.SetSize(5368709120); // above 32 bits: all digits, never negative
    Big.SetModifiedDate(At(2026, 1, 2, 0, 7));
    EXPECT_EQ(Parser.FormatLine(Big), "01-02-26  12:07AM           5368709120 big.iso");
    // Seven minutes past noon against the same past midnight: both hours are written as 12, and
    // only the marker tells them apart.
    Big.SetModifiedDate(At(2026, 1, 2, 12, 7));
    EXPECT_EQ(Parser.FormatLine(Big), "01-02-26  12:07PM           5368709120 big.iso");

    // The two-digit years 05 and 26 come back as 2005 and 2026 thanks to the stopped clock. A date
    // outside its fifty-year window would not survive the round trip.
    for (const TqnFtpFileInfo* Info : {&Docs, &Big}) {
        TqnFtpFileInfo Again;
        Parser.ParseLine(Again, Parser.FormatLine(*Info));
        EXPECT_EQ(Again.FileName(), Info->FileName());
        // The folder mark stands where the size would be, so a folder is expected to come back
        // with size 0.
        EXPECT_EQ(Again.Size(), Info->Size() * !Info->IsDirectory());
        // Exact equality holds because both dates are whole minutes; the line has no room for
        // seconds, and a date with seconds would lose them.
        EXPECT_EQ(Again.ModifiedDate(), Info->ModifiedDate());
    }
}

} // namespace
} // namespace qn::test
