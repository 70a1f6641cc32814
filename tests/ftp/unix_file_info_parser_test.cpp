#include "ftp/unix_file_info_parser.h"

#include "tests/ftp/listing_test_support.h"

#include "platform/exception.h"

#include <cmath>
#include <gtest/gtest.h>

namespace qn::test {
namespace {

struct Expected {
    const char* Line;
    char Type; // '-', 'd' or 'l'
    int64_t Size;
    TDateTime Date;
    const char* Name;
};

void ExpectReads(const TqnUnixFileInfoParser& Parser, const Expected& E) {
    SCOPED_TRACE(E.Line);
    EXPECT_TRUE(Parser.CanParse(E.Line));
    TqnFtpFileInfo Info;
    Parser.ParseLine(Info, E.Line);
    EXPECT_EQ(Info.IsDirectory(), E.Type == 'd');
    EXPECT_EQ(Info.IsLink(), E.Type == 'l');
    EXPECT_EQ(Info.Size(), E.Size);
    EXPECT_EQ(DateText(Info.ModifiedDate()), DateText(E.Date));
    EXPECT_EQ(Info.FileName(), E.Name);
}

class UnixParser : public testing::Test {
protected:
    void SetUp() override { Parser.SetClock(StoppedAt(At(2026, 3, 10, 12))); }
    TqnUnixFileInfoParser Parser;
};

// Lines of ls, of servers that leave out the group, the owner or the link count, and with
// what may follow a name.
TEST_F(UnixParser, FindsTheSizeColumnWhateverComesBeforeIt) {
    Expected Cases[] = {
        {"-rw-r--r--   1 user group 1024 Jan 15 10:30 a b.txt", '-', 1024, At(2026, 1, 15, 10, 30),
         "a b.txt"},
        {"-rw-r--r--   1 user 1024 Jan 15 10:30 no group.txt", '-', 1024, At(2026, 1, 15, 10, 30),
         "no group.txt"},
        {"-rw-r--r--   1 1000     1000     5368709120 Nov 02  2019 big.bin", '-', 5368709120,
         At(2019, 11, 2), "big.bin"},
        {"-rw-r--r--   user 77 Feb 29  2024 leap", '-', 77, At(2024, 2, 29), "leap"},
        {"-rw-r--r-- 12 Mar  9 08:00 only size", '-', 12, At(2026, 3, 9, 8, 0), "only size"},
        {"drwxr-xr-x   2 user group 4096 Mar 10 00:00 folder with  two spaces", 'd', 4096,
         At(2026, 3, 10), "folder with  two spaces"},
        {"lrwxrwxrwx 1 u g 7 Jan 1 2020 link -> target", 'l', 7, At(2020, 1, 1), "link"},
        {"lrwxrwxrwx 1 u g 7 Jan 1 2020 my link   -> my target", 'l', 7, At(2020, 1, 1), "my link"},
        {"-rw-r--r--   1 user group 1024 Jan 15 10:30  padded name  \r\n", '-', 1024,
         At(2026, 1, 15, 10, 30), "padded name"},
        {"-rw-r--r--   1 user group 1024 1 15 2001 numeric month", '-', 1024, At(2001, 1, 15),
         "numeric month"},
        {"crw-rw-rw-   1 root root 0 Jan 15 10:30 null", '-', 0, At(2026, 1, 15, 10, 30), "null"},
    };
    for (const auto& E : Cases) ExpectReads(Parser, E);
}

// A time instead of a year means this year, unless month and day lie after today; tried on
// the days where the calendar makes that hard.
TEST_F(UnixParser, PlacesTimesWithoutYearInTheLastTwelveMonths) {
    struct Case {
        TDateTime Today;
        const char* Line;
        TDateTime Date; // 0: the line has no date that exists, so it is not read
    } Cases[] = {
        {At(2026, 1, 1, 0, 5), "-rw-r--r-- 1 u g 1 Dec 31 23:59 f", At(2025, 12, 31, 23, 59)},
        {At(2026, 1, 1, 0, 5), "-rw-r--r-- 1 u g 1 Jan 01 23:59 f", At(2026, 1, 1, 23, 59)},
        {At(2026, 1, 1, 0, 5), "-rw-r--r-- 1 u g 1 Jan 02 00:00 f", At(2025, 1, 2)},
        {At(2025, 12, 31, 23), "-rw-r--r-- 1 u g 1 Dec 31 23:30 f", At(2025, 12, 31, 23, 30)},
        {At(2024, 2, 29, 9), "-rw-r--r-- 1 u g 1 Feb 29 08:00 f", At(2024, 2, 29, 8, 0)},
        {At(2024, 3, 1, 9), "-rw-r--r-- 1 u g 1 Feb 29 08:00 f", At(2024, 2, 29, 8, 0)},
        {At(2025, 2, 28, 9), "-rw-r--r-- 1 u g 1 Feb 29 08:00 f", At(2024, 2, 29, 8, 0)},
        {At(2025, 3, 1, 9), "-rw-r--r-- 1 u g 1 Feb 29 08:00 f", 0},
        {At(2026, 3, 10), "-rw-r--r-- 1 u g 1 Jan 15 24:00 f", 0},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Line) + " read on " + DateText(C.Today));
        Parser.SetClock(StoppedAt(C.Today));
        TqnFtpFileInfo Info;
        Parser.ParseLine(Info, C.Line);
        EXPECT_EQ(DateText(Info.ModifiedDate()), DateText(C.Date));
        EXPECT_EQ(Parser.CanParse(C.Line), C.Date != 0);
    }
}

TEST_F(UnixParser, ReadsRightsOfEachGroup) {
    struct Case {
        const char* Rights;
        int Owner, Group, Other;
        bool ReadOnly;
    } Cases[] = {
        {"-rw-r--r--", 3, 1, 1, false},
        {"-r--r--r--", 1, 1, 1, true},
        {"-rwxr-x---", 7, 5, 0, false},
        {"-rwsr-sr-t", 7, 5, 5, false},  // set-id and sticky with execute
        {"-rwSr-Sr-T", 3, 1, 1, false},  // the same without it
        {"-rw-r--r--+", 3, 1, 1, false}, // an access list after the rights
        {"-rwxr-xr-", 7, 5, 1, false},   // nine characters: the last one is missing
        {"-rwx", 0, 0, 0, false},        // too short to hold the groups
        {"----------", 0, 0, 0, true},
    };
    for (const auto& C : Cases) {
        std::string Line = std::string(C.Rights) + " 1 u g 10 Jan 15 10:30 f";
        SCOPED_TRACE(Line);
        TqnFtpFileInfo Info;
        Parser.ParseLine(Info, Line);
        EXPECT_EQ(Info.OwnerRights(), C.Owner);
        EXPECT_EQ(Info.GroupRights(), C.Group);
        EXPECT_EQ(Info.OtherRights(), C.Other);
        EXPECT_EQ(Info.ReadOnly(), C.ReadOnly);
        EXPECT_EQ(Info.FileName(), "f");
    }
}

// Words that are missing, sizes beyond 64 bits and lines that are not listings give an empty
// record, never an error or a read past the line.
TEST_F(UnixParser, RefusesLinesItCannotRead) {
    for (const char* Line :
         {"", "total 8", "-rw-r--r-- 1 u g 10", "-rw-r--r-- 1 u g 10 Jan",
          "-rw-r--r-- 1 u g 99999999999999999999 Jan 15 10:30 huge",
          "-rw-r--r-- 1 u g 10 Foo 15 10:30 month", "-rw-r--r-- 1 u g 10 Jan 15 10:30",
          "drwxr-xr-x 2 u g 4096 Feb 30 2020 feb30", "xrw-r--r-- 1 u g 10 Jan 15 10:30 type",
          "10-16-05  03:04PM       <DIR>          docs",
          "DEVUSER  4019 04/03/18 13:03:22 *STMF  as400.xml"}) {
        SCOPED_TRACE(Line);
        EXPECT_FALSE(Parser.CanParse(Line));
    }
    TqnFtpFileInfo Info;
    Info.SetFileName("from before");
    Parser.ParseLine(Info, "-rw-r--r-- 1 u g 10 Jan"); // day 1 and this year when missing
    EXPECT_EQ(Info.FileName(), "");
    EXPECT_EQ(DateText(Info.ModifiedDate()), DateText(At(2026, 1, 1)));
    Parser.ParseLine(Info, "-rw-r--r-- 1 u g 99999999999999999999 Jan 15 10:30 huge");
    EXPECT_EQ(Info.Size(), 0);
    EXPECT_EQ(Info.ModifiedDate(), 0);
}

// The time is written for the last six months, counted from the same day six months back or,
// when that month is shorter, from its last day; the year for older and for future dates.
TEST_F(UnixParser, WritesTheTimeForTheLastSixMonths) {
    struct Case {
        TDateTime Today;
        TDateTime FirstWithTime;
    } Cases[] = {
        {At(2026, 3, 10, 12), At(2025, 9, 10)},  {At(2026, 8, 31, 12), At(2026, 2, 28)},
        {At(2026, 8, 29, 12), At(2026, 2, 28)},  {At(2024, 8, 30, 12), At(2024, 2, 29)},
        {At(2026, 10, 31, 12), At(2026, 4, 30)}, {At(2026, 12, 31, 12), At(2026, 6, 30)},
        {At(2026, 3, 31, 12), At(2025, 9, 30)},  {At(2026, 5, 31, 12), At(2025, 11, 30)},
        {At(2026, 1, 1, 12), At(2025, 7, 1)},
    };
    const TDateTime Minute = EncodeTime(0, 1, 0, 0);
    TqnFtpFileInfo Info;
    Info.SetFileName("f");
    for (const auto& C : Cases) {
        SCOPED_TRACE("today " + DateText(C.Today));
        Parser.SetClock(StoppedAt(C.Today));
        auto Ending = [&](TDateTime Date) {
            Info.SetModifiedDate(Date);
            std::string Line = Parser.FormatLine(Info);
            // Each line reads back as the date it was written with: to the minute, or the day.
            TqnFtpFileInfo Again;
            Parser.ParseLine(Again, Line);
            bool WithTime = Line[Line.size() - 5] == ':';
            EXPECT_EQ(DateText(Again.ModifiedDate()), DateText(WithTime ? Date : std::trunc(Date)));
            return Line.substr(Line.rfind(' ', Line.size() - 3));
        };
        auto Year = [](TDateTime Date) {
            return Format(" %04d f", DateTimeToSystemTime(Date).Year);
        };
        EXPECT_EQ(Ending(C.FirstWithTime + Minute), " 00:01 f");
        EXPECT_EQ(Ending(C.FirstWithTime - Minute), Year(C.FirstWithTime - Minute));
        EXPECT_EQ(Ending(C.Today), " 12:00 f");
        EXPECT_EQ(Ending(std::trunc(C.Today) + 1), Year(std::trunc(C.Today) + 1));
    }
}

TEST_F(UnixParser, WritesLinesOfEveryKind) {
    TqnFtpFileInfo Info;
    Info.SetFileName("a b.txt");
    Info.SetSize(1024);
    Info.SetOwnerRights(3);
    Info.SetGroupRights(1);
    Info.SetOtherRights(1);
    Info.SetModifiedDate(At(2026, 1, 5, 10, 30));
    EXPECT_EQ(Parser.FormatLine(Info),
              "-rw-r--r--   1 owner    group            1024 Jan 05 10:30 a b.txt");
    Info.SetSize(5368709120);
    Info.SetModifiedDate(At(2019, 11, 2, 10, 30));
    EXPECT_EQ(Parser.FormatLine(Info),
              "-rw-r--r--   1 owner    group        5368709120 Nov 02 2019 a b.txt");

    TqnFtpFileInfo Bare; // no rights known: all or nothing but reading and running
    Bare.SetFileName("x");
    Bare.SetModifiedDate(At(2026, 3, 1));
    EXPECT_EQ(Parser.FormatLine(Bare).substr(0, 10), "-rwxrwxrwx");
    Bare.SetReadOnly(true);
    EXPECT_EQ(Parser.FormatLine(Bare).substr(0, 10), "-r-xr-xr-x");
    Bare.SetIsDirectory(true);
    Bare.SetSize(4096);
    EXPECT_EQ(Parser.FormatLine(Bare),
              "dr-xr-xr-x   1 owner    group               0 Mar 01 00:00 x");
    Bare.SetIsDirectory(false);
    Bare.SetIsLink(true);
    EXPECT_EQ(Parser.FormatLine(Bare).substr(0, 1), "l");
}

} // namespace
} // namespace qn::test
