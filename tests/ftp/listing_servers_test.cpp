// Listings of real servers, over files and folders made here: each line is read and compared
// with what the file system says.
#include "ftp/as400_file_info_parser.h"
#include "ftp/file_info_parsers.h"
#include "ftp/listing_names.h"
#include "ftp/msdos_file_info_parser.h"
#include "ftp/unix_file_info_parser.h"

#include "tests/ftp/listing_test_support.h"
#include "tests/servers/ftp_server.h"
#include "tests/servers/process.h"
#include "tests/servers/vsftpd_server.h"

#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace qn::test {
namespace {

struct Entry {
    char Type; // '-', 'd' or 'l'
    int64_t Size;
    TDateTime Date; // UTC, as both servers list; to the minute, or the day for old entries
    std::string Content;
};

TDateTime UtcDateTime(time_t Seconds) {
    tm T{};
    gmtime_r(&Seconds, &T);
    return At(T.tm_year + 1900, T.tm_mon + 1, T.tm_mday, T.tm_hour, T.tm_min, T.tm_sec);
}

void SetModified(const std::string& Path, time_t Seconds) {
    timespec Times[2] = {{Seconds, 0}, {Seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), Times, AT_SYMLINK_NOFOLLOW), 0) << Path;
}

// Files and folders of the kinds a listing has to tell apart, below Folder.
std::map<std::string, Entry> MakeEntries(const std::string& Folder) {
    std::filesystem::create_directories(Folder + "/sub dir");
    const time_t Recent = ::time(nullptr) / 60 * 60 - 3 * 3600; // whole minutes, as listed
    const time_t Old = 981173106;                               // 2001-02-03 04:05:06 UTC
    std::map<std::string, Entry> Entries = {
        {"a b.txt", {'-', 3, UtcDateTime(Recent), "abc"}},
        {"two  spaces.txt", {'-', 5, UtcDateTime(Recent), "two 2"}},
        {"100% #1.txt", {'-', 4, UtcDateTime(Recent), "100%"}},
        {"old file.txt", {'-', 6, std::trunc(UtcDateTime(Old)), "old!!\n"}},
        {"big.bin", {'-', 5368709121, std::trunc(UtcDateTime(Old)), ""}},
        {"sub dir", {'d', -1, UtcDateTime(Recent), ""}},
        {"link", {'l', 7, UtcDateTime(Recent), ""}},
    };
    for (const auto& [Name, E] : Entries) {
        std::string Path = Folder + "/" + Name;
        if (E.Type == '-') {
            std::ofstream(Path, std::ios::binary) << E.Content;
        }
        if (Name == "big.bin") { // sparse
            EXPECT_EQ(::truncate(Path.c_str(), E.Size), 0);
        }
        if (E.Type == 'l') std::filesystem::create_symlink("a b.txt", Path);
        SetModified(Path, Name == "old file.txt" || Name == "big.bin" ? Old : Recent);
    }
    return Entries;
}

std::string Fetch(const std::string& Url) {
    return RunAndCapture({"curl", "--silent", "--noproxy", "*", "--max-time", "20", Url});
}

// Lists the folder over FTP, reads each line, and fetches each plain file by the URL made from
// its listed name.
void CheckListing(const std::string& FolderUrl, const std::map<std::string, Entry>& Expected) {
    TqnFtpFileInfoParserList Parsers;
    Parsers.Add(std::make_unique<TqnMsDosFileInfoParser>());
    Parsers.Add(std::make_unique<TqnUnixFileInfoParser>());
    Parsers.Add(std::make_unique<TqnAs400FileInfoParser>());
    Parsers.SetClock([] { return UtcDateTime(::time(nullptr)); });

    std::string Listing = Fetch(FolderUrl);
    SCOPED_TRACE(Listing);
    std::map<std::string, TqnFtpFileInfo> Seen;
    size_t Start = 0;
    while (Start < Listing.size()) {
        size_t End = Listing.find('\n', Start);
        std::string Line = Listing.substr(Start, End - Start + 1);
        Start = End == std::string::npos ? Listing.size() : End + 1;
        SCOPED_TRACE(Line);
        EXPECT_EQ(Parsers.FindParser(Line), Parsers.Items(1));
        TqnFtpFileInfo Info;
        ASSERT_TRUE(Parsers.ParseLine(Info, Line));
        Seen[Info.FileName()] = Info;
    }
    ASSERT_EQ(Seen.size(), Expected.size());
    for (const auto& [Name, E] : Expected) {
        SCOPED_TRACE(Name);
        ASSERT_TRUE(Seen.count(Name));
        const TqnFtpFileInfo& Info = Seen[Name];
        EXPECT_EQ(Info.IsDirectory(), E.Type == 'd');
        EXPECT_EQ(Info.IsLink(), E.Type == 'l');
        if (E.Size >= 0) {
            EXPECT_EQ(Info.Size(), E.Size);
        }
        EXPECT_EQ(DateText(Info.ModifiedDate()), DateText(E.Date));
        EXPECT_FALSE(Info.ReadOnly()); // the owner may write each of them
        if (E.Type == '-') {
            EXPECT_EQ(Info.OwnerRights(), TqnFtpFileInfo::RightRead | TqnFtpFileInfo::RightWrite);
            if (!E.Content.empty()) {
                EXPECT_EQ(Fetch(ListingEntryUrl(FolderUrl, Name)), E.Content);
            }
        }
    }
}

TEST(ListingOfRealServers, Pyftpdlib) {
    FtpServer Server;
    auto Entries = MakeEntries(Server.Root() + "/list");
    CheckListing(Server.Url("/list/"), Entries);
}

TEST(ListingOfRealServers, Vsftpd) {
    VsftpdServer Server;
    auto Entries = MakeEntries(Server.Root() + "/list");
    CheckListing(Server.Url("/list/"), Entries);
}

} // namespace
} // namespace qn::test
