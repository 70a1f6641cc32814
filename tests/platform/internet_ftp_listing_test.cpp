// Folder listings of the internet client against real servers: pyftpdlib answers MLSD, which the
// client reads itself; vsftpd only LIST, which needs parsers registered from outside.
#include "platform/exception.h"
#include "platform/internet/ftp_listing.h"
#include "tests/platform/internet_test_support.h"
#include "tests/servers/ftp_server.h"
#include "tests/servers/listing_folder.h"
#include "tests/servers/vsftpd_server.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

namespace qn::test {
namespace {

struct FtpConnection {
    HINTERNET Session, Connection;
    explicit FtpConnection(int Port) {
        Session = InternetOpen("qn-tests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        Connection =
            InternetConnect(Session, "127.0.0.1", static_cast<INTERNET_PORT>(Port), nullptr,
                            nullptr, INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    }
    ~FtpConnection() {
        if (Session) InternetCloseHandle(Session);
    }
};

// Every entry a search finds, by name; Error is the last error that ended it.
std::map<std::string, WIN32_FIND_DATA> FindAll(HINTERNET Connection, const std::string& Search,
                                               uint32_t& Error) {
    std::map<std::string, WIN32_FIND_DATA> Found;
    WIN32_FIND_DATA Entry;
    HINTERNET Find = FtpFindFirstFile(Connection, Search.c_str(), &Entry, INTERNET_FLAG_RELOAD, 0);
    if (!Find) {
        Error = GetLastError();
        return Found;
    }
    do {
        EXPECT_TRUE(Found.emplace(Entry.cFileName, Entry).second) << "twice: " << Entry.cFileName;
    } while (InternetFindNextFile(Find, &Entry));
    Error = GetLastError();
    EXPECT_TRUE(InternetCloseHandle(Find));
    return Found;
}

std::set<std::string> NamesOf(const std::map<std::string, WIN32_FIND_DATA>& Found) {
    std::set<std::string> Names;
    for (const auto& Item : Found) Names.insert(Item.first);
    return Names;
}

uint64_t SizeOf(const WIN32_FIND_DATA& Entry) {
    return static_cast<uint64_t>(Entry.nFileSizeHigh) << 32 | Entry.nFileSizeLow;
}

class FtpListingTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(InternetOpenHandleCount(), 0u); }
};

TEST(MachineListingLine, ReadsTheFactsItKnows) {
    struct Case {
        const char* Line;
        bool Read;
        const char* Name;
        uint32_t Attributes;
        uint64_t Size;
        const char* Modified; // as a UTC "YYYY-MM-DD hh:mm:ss.mmm", empty for none
    } Cases[] = {
        {"type=file;size=5368709121;modify=20240229235959; a  b.txt\r", true, "a  b.txt",
         FILE_ATTRIBUTE_NORMAL, 5368709121, "2024-02-29 23:59:59.000"},
        {"Type=DIR;Modify=19991231000000.5;perm=el; sub dir", true, "sub dir",
         FILE_ATTRIBUTE_DIRECTORY, 0, "1999-12-31 00:00:00.500"},
        {"type=OS.unix=slink:/etc/x;size=7; link", true, "link", FILE_ATTRIBUTE_REPARSE_POINT, 7,
         ""},
        {"type=cdir;modify=20240101000000; .", false, "", 0, 0, ""},
        {"type=pdir; ..", false, "", 0, 0, ""},
        // Facts that mean nothing are left out, the entry stays.
        {"size=-1;modify=20230230000000;x;=; odd", true, "odd", FILE_ATTRIBUTE_NORMAL, 0, ""},
        {"size=99999999999999999999;modify=2024; big", true, "big", FILE_ATTRIBUTE_NORMAL, 0, ""},
        {" no facts", true, "no facts", FILE_ATTRIBUTE_NORMAL, 0, ""},
        {"type=file;size=1;", false, "", 0, 0, ""}, // no name
        {"type=file; ", false, "", 0, 0, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Line);
        WIN32_FIND_DATA Entry;
        std::string Name;
        ASSERT_EQ(ParseMachineListingLine(C.Line, Entry, Name), C.Read);
        if (!C.Read) continue;
        EXPECT_EQ(Name, C.Name);
        EXPECT_EQ(Entry.dwFileAttributes, C.Attributes);
        EXPECT_EQ(SizeOf(Entry), C.Size);
        std::string Modified;
        TqnSystemTime T;
        if (Entry.ftLastWriteTime && FileTimeToSystemTime(Entry.ftLastWriteTime, T))
            Modified = Format("%04d-%02d-%02d %02d:%02d:%02d.%03d", T.Year, T.Month, T.Day, T.Hour,
                              T.Minute, T.Second, T.Milliseconds);
        EXPECT_EQ(Modified, C.Modified);
    }
}

TEST_F(FtpListingTest, MachineListingGivesExactSizesAndTimes) {
    FtpServer Server;
    const auto Made = MakeListingFolder(Server.Root() + "/list");
    FtpConnection Ftp(Server.Port());
    // A folder with its "/", a folder's name (no file has it), and one from the login folder.
    for (const char* Search : {"/list/", "/list", "list/"}) {
        SCOPED_TRACE(Search);
        uint32_t Error = 0;
        auto Found = FindAll(Ftp.Connection, Search, Error);
        EXPECT_EQ(Error, ERROR_NO_MORE_FILES);
        ASSERT_EQ(Found.size(), Made.size());
        for (const auto& [Name, Made] : Made) {
            SCOPED_TRACE(Name);
            ASSERT_TRUE(Found.count(Name));
            const WIN32_FIND_DATA& Entry = Found[Name];
            // pyftpdlib shows a link as what it points to.
            EXPECT_EQ(Entry.dwFileAttributes,
                      Made.Type == 'd' ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL);
            if (Made.Type != 'd') {
                EXPECT_EQ(SizeOf(Entry), Made.Type == 'l' ? 3 : Made.Size);
            }
            EXPECT_EQ(Entry.ftLastWriteTime, UnixTimeToFileTime(Made.Modified, 0));
        }
    }
    // The server was asked for its features once for the connection.
    const std::string Log = Server.Log();
    EXPECT_THAT(Log, ::testing::HasSubstr("MLSD /list"));
    EXPECT_EQ(Log.find("<- FEAT"), Log.rfind("<- FEAT")) << Log;
}

TEST_F(FtpListingTest, WildcardsFilesAndFoldersWithoutEntries) {
    FtpServer Server;
    const auto Made = MakeListingFolder(Server.Root() + "/list");
    std::set<std::string> All;
    for (const auto& Item : Made) All.insert(Item.first);
    const std::set<std::string> None;
    struct Case {
        const char* Search;
        std::set<std::string> Names;
    } Cases[] = {
        {"/list/*.txt", {"a b.txt", "old file.txt", "two  spaces.txt"}},
        {"/list/?ig.b*", {"big.bin"}},
        {"/list/*.*", All},
        {"/list/*.iso", None},
        {"/list/a b.txt", {"a b.txt"}}, // a file: its entry alone
        {"/list/sub dir/", None},       // empty
        {"/list/missing/", None},
    };
    FtpConnection Ftp(Server.Port());
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Search);
        uint32_t Error = 0;
        auto Found = FindAll(Ftp.Connection, C.Search, Error);
        EXPECT_EQ(NamesOf(Found), C.Names);
        EXPECT_EQ(Error, ERROR_NO_MORE_FILES);
    }
    // What the server said of a folder that is not there is kept.
    uint32_t Error = 0, Length = 512;
    char Text[512];
    ASSERT_TRUE(InternetGetLastResponseInfo(Error, Text, Length));
    EXPECT_THAT(std::string(Text), ::testing::MatchesRegex("5[0-9][0-9] .+"));
}

TEST_F(FtpListingTest, AStalledListingEndsOnCloseAndOnItsTimeOut) {
    FtpServer Server(FtpServer::StalledData);
    std::filesystem::create_directories(Server.Root() + "/many");
    for (int I = 0; I < 200; ++I)
        std::ofstream(Server.Root() + "/many/file " + std::to_string(I) + ".txt") << "x";
    for (bool Close : {true, false}) {
        SCOPED_TRACE(Close ? "closed" : "timed out");
        FtpConnection Ftp(Server.Port());
        if (!Close) {
            const uint32_t Second = 1000;
            ASSERT_TRUE(InternetSetOption(Ftp.Session, INTERNET_OPTION_RECEIVE_TIMEOUT, &Second,
                                          sizeof Second));
        }
        WIN32_FIND_DATA Entry;
        HINTERNET Find = FtpFindFirstFile(Ftp.Connection, "/many/", &Entry, 0, 0);
        ASSERT_NE(Find, nullptr) << GetLastError();
        auto Closing = std::async(std::launch::async, [&] {
            if (!Close) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            InternetCloseHandle(Ftp.Session);
        });
        int Count = 1;
        const auto Start = std::chrono::steady_clock::now();
        while (InternetFindNextFile(Find, &Entry)) ++Count;
        const uint32_t Error = GetLastError();
        EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(10));
        Closing.get();
        EXPECT_EQ(Error, Close ? ERROR_INTERNET_OPERATION_CANCELLED : ERROR_INTERNET_TIMEOUT);
        EXPECT_GT(Count, 1);   // the first part came,
        EXPECT_LT(Count, 200); // and the rest never did
        EXPECT_TRUE(InternetCloseHandle(Find));
        if (Close) Ftp.Session = nullptr;
    }
}

// Reads the words of a vsftpd LIST line: its kind, size and the name from the ninth word on.
class WordsParser : public TqnFtpListingParser {
public:
    explicit WordsParser(char Kind) : FKind(Kind) {}
    bool CanParse(std::string_view Line) const override {
        return FKind == '*' || (!Line.empty() && Line[0] == FKind);
    }
    bool ParseLine(std::string_view Line, WIN32_FIND_DATA& Entry,
                   std::string& FileName) const override {
        std::istringstream Words{std::string(Line)};
        std::string Rights, Links, Owner, Group, Month, Day, Time;
        uint64_t Size = 0;
        if (!(Words >> Rights >> Links >> Owner >> Group >> Size >> Month >> Day >> Time))
            return false;
        Words.get();
        std::getline(Words, FileName);
        Entry.nFileSizeLow = static_cast<uint32_t>(Size);
        // Which parser read the line shows in the attributes.
        Entry.dwFileAttributes = FKind == 'd' ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        return true;
    }

private:
    char FKind;
};

TEST_F(FtpListingTest, ListLinesGoToTheFirstParserThatTakesThem) {
    VsftpdServer Server;
    std::filesystem::create_directories(Server.Root() + "/list/sub");
    std::ofstream(Server.Root() + "/list/a b.txt") << "abc";
    FtpConnection Ftp(Server.Port());

    // No MLSD and no parser: nothing can read the folder, but a name found nowhere stays that.
    uint32_t Error = 0;
    EXPECT_TRUE(FindAll(Ftp.Connection, "list/", Error).empty());
    EXPECT_EQ(Error, ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(FindAll(Ftp.Connection, "list/missing.txt", Error).empty());
    EXPECT_EQ(Error, ERROR_NO_MORE_FILES);

    auto Folders = std::make_shared<WordsParser>('d');
    auto Anything = std::make_shared<WordsParser>('*');
    RegisterFtpListingParser(Folders);
    RegisterFtpListingParser(Anything);
    auto Found = FindAll(Ftp.Connection, "list/", Error);
    UnregisterFtpListingParser(Folders.get());
    UnregisterFtpListingParser(Anything.get());
    EXPECT_EQ(Error, ERROR_NO_MORE_FILES);
    ASSERT_EQ(NamesOf(Found), (std::set<std::string>{"a b.txt", "sub"}));
    EXPECT_EQ(Found["sub"].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(Found["a b.txt"].dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(Found["a b.txt"].nFileSizeLow, 3u);
    EXPECT_THAT(Server.Log(), ::testing::HasSubstr("LIST list"));
}

} // namespace
} // namespace qn::test
