// The internet client lists a folder of a server that only answers LIST (vsftpd) with this
// folder's parsers installed.
#include "ftp/find_data_parser.h"
#include "platform/exception.h"
#include "platform/internet/internet_client.h"

#include "tests/servers/listing_folder.h"
#include "tests/servers/vsftpd_server.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace qn::test {
namespace {

// Collects the entries of one search by name. Error receives the code of the call that ended it,
// whether that was the first find or a later one, so a search without results is reported like one
// that ran out. Of two entries with the same name only the first is kept.
std::map<std::string, WIN32_FIND_DATA> FindAll(HINTERNET Connection, const char* Search,
                                               uint32_t& Error) {
    std::map<std::string, WIN32_FIND_DATA> Found;
    WIN32_FIND_DATA Entry;
    HINTERNET Find = FtpFindFirstFile(Connection, Search, &Entry, INTERNET_FLAG_RELOAD, 0);
    if (!Find) {
        Error = GetLastError();
        return Found;
    }
    do {
        Found.emplace(Entry.cFileName, Entry);
    } while (InternetFindNextFile(Find, &Entry));
    // Read before the handle is closed, since closing could replace the thread's last error.
    Error = GetLastError();
    InternetCloseHandle(Find);
    return Found;
}

// The entry's time read back as a local one, which is what the listing showed.
std::string LocalText(TqnFileTime Time) {
    TqnFileTime Local = 0;
    TqnSystemTime T;
    // A failed conversion gives a text that equals no listed date, so the comparison fails
    // visibly.
    if (!FileTimeToLocalFileTime(Time, Local) || !FileTimeToSystemTime(Local, T)) return "none";
    return Format("%04d-%02d-%02d %02d:%02d", T.Year, T.Month, T.Day, T.Hour, T.Minute);
}

// vsftpd lists UTC times: to the minute for recent entries, the day for old ones.
std::string ListedText(time_t Modified, bool Old) {
    tm T{};
    gmtime_r(&Modified, &T);
    // tm counts years from 1900 and months from 0. Old entries are listed without a time, which
    // the parser reads as midnight.
    return Format("%04d-%02d-%02d %02d:%02d", T.tm_year + 1900, T.tm_mon + 1, T.tm_mday,
                  Old ? 0 : T.tm_hour, Old ? 0 : T.tm_min);
}

TEST(ListingClient, ListLinesOfVsftpdBecomeEntries) {
    InstallFtpListingParsers();
    InstallFtpListingParsers(); // once is what counts
    VsftpdServer Server;
    const auto Made = MakeListingFolder(Server.Root() + "/list");
    HINTERNET Session = InternetOpen("qn-tests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET Connection =
        InternetConnect(Session, "127.0.0.1", static_cast<INTERNET_PORT>(Server.Port()), nullptr,
                        nullptr, INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);

    uint32_t Error = 0;
    auto Found = FindAll(Connection, "list/", Error);
    EXPECT_EQ(Error, ERROR_NO_MORE_FILES);
    ASSERT_EQ(Found.size(), Made.size());
    // 183 days, 15811200 seconds: the age beyond which the listing is expected to show the year in
    // place of the time.
    const time_t HalfAYear = 183 * 24 * 3600;
    // Inside the loop Made is a single entry and hides the map of the same name; the range itself
    // is still taken from the map.
    for (const auto& [Name, Made] : Made) {
        SCOPED_TRACE(Name);
        ASSERT_TRUE(Found.count(Name));
        const WIN32_FIND_DATA& Entry = Found[Name];
        // A link is reported as a reparse point, neither as a folder nor as the file it leads to.
        const uint32_t Kind = Made.Type == 'd'   ? FILE_ATTRIBUTE_DIRECTORY
                              : Made.Type == 'l' ? FILE_ATTRIBUTE_REPARSE_POINT
                                                 : FILE_ATTRIBUTE_NORMAL;
        EXPECT_EQ(Entry.dwFileAttributes, Kind);
        if (Made.Type == '-') {
            // The high half is widened before the shift, because shifting a 32-bit value by 32 is
            // undefined.
            EXPECT_EQ(static_cast<uint64_t>(Entry.nFileSizeHigh) << 32 | Entry.nFileSizeLow,
                      Made.Size);
        }
        EXPECT_EQ(LocalText(Entry.ftLastWriteTime),
                  ListedText(Made.Modified, Made.Modified < ::time(nullptr) - HalfAYear));
    }

    // Wildcards apply to the last part of the path. An empty folder and a missing one look alike
    // to the caller: no names and ERROR_NO_MORE_FILES.
    struct Case {
        const char* Search;
        std::set<std::string> Names;
    } Cases[] = {
        {"list/*.txt", {"a b.txt", "old file.txt", "two  spaces.txt"}},
        {"list/l?nk", {"link"}},
        {"list/sub dir/", {}},
        {"list/missing/", {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Search);
        std::set<std::string> Names;
        for (const auto& Item : FindAll(Connection, C.Search, Error)) Names.insert(Item.first);
        EXPECT_EQ(Names, C.Names);
        EXPECT_EQ(Error, ERROR_NO_MORE_FILES);
    }
    // Only the session is closed. The count of 0 then shows that the connection was closed along
    // with it and that no search left its handle open.
    InternetCloseHandle(Session);
    EXPECT_EQ(InternetOpenHandleCount(), 0u);
}

} // namespace
} // namespace qn::test
