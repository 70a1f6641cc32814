/*
 * Checks what the listing parsers share: the record they fill, the widening of two-digit years,
 * the list that picks a parser for a line, and the step from a listed name to a URL. The list asks
 * its parsers in the order they were added, so that order decides who reads a line. Parsers take
 * the current date from a clock, which the tests stop to get fixed results. One test reads through
 * a list from several threads while it grows.
 */
#include "ftp/as400_file_info_parser.h"
#include "ftp/file_info_parsers.h"
#include "ftp/listing_names.h"
#include "ftp/msdos_file_info_parser.h"
#include "ftp/unix_file_info_parser.h"

#include "tests/ftp/listing_test_support.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace qn::test {
namespace {

TEST(FtpFileInfo, AssignCopiesEveryFieldAndNullClears) {
    TqnFtpFileInfo Source;
    Source.SetReadOnly(true);
    Source.SetIsDirectory(true);
    // 5368709120 is 5 times 2 to the 30th, more than 32 bits hold, so a size cut short on the way
    // would show.
    Source.SetSize(5368709120);
    Source.SetFileName("name");
    Source.SetModifiedDate(At(2026, 2, 3));
    Source.SetIsLink(true);
    Source.SetOwnerRights(7);
    Source.SetGroupRights(5);
    Source.SetOtherRights(4);
    TqnFtpFileInfo Copy;
    Copy.Assign(&Source);
    EXPECT_TRUE(Copy.ReadOnly() && Copy.IsDirectory() && Copy.IsLink());
    EXPECT_EQ(Copy.Size(), 5368709120);
    EXPECT_EQ(Copy.FileName(), "name");
    EXPECT_EQ(Copy.ModifiedDate(), At(2026, 2, 3));
    // Puts the three rights into one number, 700 + 50 + 4, so that a swap between owner, group and
    // others is noticed as well as a lost value.
    EXPECT_EQ(Copy.OwnerRights() * 100 + Copy.GroupRights() * 10 + Copy.OtherRights(), 754);
    Copy.Assign(nullptr);
    EXPECT_FALSE(Copy.ReadOnly() || Copy.IsDirectory() || Copy.IsLink());
    EXPECT_EQ(Copy.Size(), 0);
    EXPECT_EQ(Copy.FileName(), "");
    EXPECT_EQ(Copy.ModifiedDate(), 0);
    EXPECT_EQ(Copy.OwnerRights() + Copy.GroupRights() + Copy.OtherRights(), 0);
}

// Two-digit years fall into the fifty years around the current one: above 50 into the century
// before.
TEST(ListingYears, AreWidenedAroundTheCurrentYear) {
    // The year is put into today's century, and 100 is taken off if its two digits are above 50.
    // In 2101, 99 becomes 2199 and then 2099; on the last day of 1999, 00 becomes 1900, not 2000.
    // Four digits are taken as they stand.
    struct Case {
        TDateTime Today;
        const char* Year;
        int Widened;
    } Cases[] = {
        {At(2026, 6, 1), "99", 1999}, {At(2026, 6, 1), "26", 2026}, {At(2026, 6, 1), "50", 2050},
        {At(2026, 6, 1), "51", 1951}, {At(2026, 6, 1), "00", 2000}, {At(2026, 6, 1), "1905", 1905},
        {At(2101, 1, 1), "99", 2099}, {At(2101, 1, 1), "00", 2100}, {At(1999, 12, 31), "00", 1900},
    };
    TqnMsDosFileInfoParser MsDos;
    TqnAs400FileInfoParser As400;
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Year) + " in " + DateText(C.Today));
        MsDos.SetClock(StoppedAt(C.Today));
        As400.SetClock(StoppedAt(C.Today));
        TqnFtpFileInfo Info;
        // Both lines mean 1 March at 10:00: the MS-DOS form puts the month first, the AS/400 form
        // below the day.
        MsDos.ParseLine(Info, "03-01-" + std::string(C.Year) + "  10:00AM  1 f");
        EXPECT_EQ(DateText(Info.ModifiedDate()), DateText(At(C.Widened, 3, 1, 10)));
        As400.ParseLine(Info, "Q 1 01.03." + std::string(C.Year) + " 10:00:00 *STMF f");
        EXPECT_EQ(DateText(Info.ModifiedDate()), DateText(At(C.Widened, 3, 1, 10)));
    }
}

TEST(FtpFileInfoParsers, HoldMsDosUnixAndAs400InThisOrder) {
    TqnFtpFileInfoParserList& Parsers = FtpFileInfoParsers();
    ASSERT_EQ(Parsers.Count(), 3);
    EXPECT_NE(dynamic_cast<TqnMsDosFileInfoParser*>(Parsers.Items(0)), nullptr);
    EXPECT_NE(dynamic_cast<TqnUnixFileInfoParser*>(Parsers.Items(1)), nullptr);
    EXPECT_NE(dynamic_cast<TqnAs400FileInfoParser*>(Parsers.Items(2)), nullptr);
    // Repeated calls return the same list, so a change made to it is seen by everything else in
    // the process that uses it.
    EXPECT_EQ(&FtpFileInfoParsers(), &Parsers);
    // The valid indexes are 0 to 2; an index equal to the count throws instead of returning null.
    EXPECT_THROW(Parsers.Items(3), EqnListError);
}

// Each line goes to the first parser that accepts it; a line none reads is left out.
TEST(FtpFileInfoParsers, ReadAListingLineByLine) {
    // A list of its own, so the stopped clock does not reach the shared one.
    TqnFtpFileInfoParserList Parsers;
    Parsers.Add(std::make_unique<TqnMsDosFileInfoParser>());
    Parsers.Add(std::make_unique<TqnUnixFileInfoParser>());
    Parsers.Add(std::make_unique<TqnAs400FileInfoParser>());
    Parsers.SetClock(StoppedAt(At(2026, 3, 10, 12)));
    std::string Listing = "total 12\r\n"
                          "drwxr-xr-x   2 user group 4096 Mar  1 09:00 sub dir\r\n"
                          "-rw-r--r--   1 user group 5368709120 Nov 02  2019 big.bin\r\n"
                          "10-16-05  03:04PM       <DIR>          dos dir\r\n"
                          "QTCP  100 12/05/25 08:00:00 *STMF  as400.txt\r\n"
                          "a note from the server\r\n"
                          "-rw-r--r--   1 user group 3 Jan  2 10:00 no line break";
    auto Entries = Parsers.ParseListing(Listing);
    // Seven lines go in and five entries come out: the total line and the server's note are
    // dropped. The last line counts although no line break ends it. The assertion also protects
    // the indexing below.
    ASSERT_EQ(Entries.size(), 5u);
    EXPECT_EQ(Entries[0].FileName(), "sub dir");
    EXPECT_TRUE(Entries[0].IsDirectory());
    EXPECT_EQ(Entries[1].Size(), 5368709120);
    EXPECT_EQ(Entries[2].FileName(), "dos dir");
    EXPECT_EQ(Entries[3].FileName(), "as400.txt");
    // 12/05/25 is read day first, as 12 May 2025.
    EXPECT_EQ(DateText(Entries[3].ModifiedDate()), DateText(At(2025, 5, 12, 8)));
    EXPECT_EQ(Entries[4].FileName(), "no line break");

    EXPECT_EQ(Parsers.FindParser("total 12"), nullptr);
    // The result is the list's own parser and not a copy, so it stays owned by the list.
    EXPECT_EQ(Parsers.FindParser("-rw-r--r-- 1 u g 3 Jan 2 10:00 f"), Parsers.Items(1));
    TqnFtpFileInfo Info;
    // The old name shows that a line no parser accepts still empties the record.
    Info.SetFileName("stale");
    EXPECT_FALSE(Parsers.ParseLine(Info, "total 12"));
    EXPECT_EQ(Info.FileName(), "");
}

// Workers read listings through one list while a parser is added to it.
TEST(FtpFileInfoParsers, AreSharedByThreads) {
    TqnFtpFileInfoParserList Parsers;
    Parsers.Add(std::make_unique<TqnMsDosFileInfoParser>());
    Parsers.Add(std::make_unique<TqnUnixFileInfoParser>());
    Parsers.SetClock(StoppedAt(At(2026, 3, 10, 12)));
    const std::string Listing = "drwxr-xr-x   2 user group 4096 Mar  1 09:00 sub dir\r\n"
                                "10-16-05  03:04PM       <DIR>          dos dir\r\n"
                                "QTCP  100 12/05/25 08:00:00 *STMF  as400.txt\r\n";
    // Workers only count their mismatches, atomically, and the main thread judges the sum after
    // joining them.
    std::atomic<int> Wrong{0};
    std::vector<std::thread> Workers;
    for (int W = 0; W < 4; ++W)
        Workers.emplace_back([&] {
            for (int I = 0; I < 300; ++I) {
                auto Entries = Parsers.ParseListing(Listing);
                // Two entries are right before the AS/400 parser arrives and three after it, so a
                // round may see either. The first entry is the same in both cases.
                if (Entries.size() < 2 || Entries[0].FileName() != "sub dir") ++Wrong;
            }
        });
    auto As400 = std::make_unique<TqnAs400FileInfoParser>();
    // The clock is set before the parser enters the list, so no worker meets it with a different
    // one.
    As400->SetClock(StoppedAt(At(2026, 3, 10, 12)));
    Parsers.Add(std::move(As400));
    // The threads hold references to Parsers, Listing and Wrong, so they must end before these are
    // read for the last time or destroyed.
    for (auto& Worker : Workers) Worker.join();
    EXPECT_EQ(Wrong, 0);
    EXPECT_EQ(Parsers.ParseListing(Listing).size(), 3u);
}

// A name from a server becomes a download only as a plain last component, escaped so that the
// URL names that very file.
TEST(ListingNames, OnlyPlainNamesBecomeUrls) {
    // Characters with a meaning in URLs have to be escaped: an open ;type=a would be taken as the
    // FTP transfer type, and a bare % as the start of an escape. Bytes above ASCII are escaped
    // singly, so C3 A9 becomes %C3%A9. Only the exact names . and .. are refused for their dots;
    // ..hidden passes.
    struct Case {
        const char* Name;
        const char* Url; // empty: the name is not fetched
    } Cases[] = {
        {"a b.txt", "ftp://h/pub/a%20b.txt"},
        {"100%.txt", "ftp://h/pub/100%25.txt"},
        {"q?x#y;type=a", "ftp://h/pub/q%3Fx%23y%3Btype%3Da"},
        {"caf\xC3\xA9", "ftp://h/pub/caf%C3%A9"},
        {"..hidden", "ftp://h/pub/..hidden"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"../etc/passwd", ""},
        {"sub/file", ""},
        {"/abs", ""},
        {"bell\x07", ""},
        {"line\nbreak", ""},
        {"del\x7F", ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(IsPlainListingName(C.Name), *C.Url != 0);
        EXPECT_EQ(ListingEntryUrl("ftp://h/pub/", C.Name), C.Url);
    }
    // A folder URL without its final slash gets one, so the name does not run into the folder's.
    EXPECT_EQ(ListingEntryUrl("ftp://h/pub", "f"), "ftp://h/pub/f");
}

} // namespace
} // namespace qn::test
