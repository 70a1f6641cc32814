#include "tests/platform/internet_test_support.h"

#include "platform/date_time.h"
#include "tests/servers/content.h"
#include "tests/servers/ftp_server.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <utime.h>

#include <future>
#include <memory>

namespace qn::test {
namespace {

class InternetFtpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Ftp = std::make_unique<FtpServer>();
        Ftp->AddFile("/pub/data.bin", 300 * 1024 + 5);
        Ftp->AddFile("/pub/with space#1.bin", 1000);
        utimbuf Times{FileTime, FileTime};
        ASSERT_EQ(utime((Ftp->Root() + "/pub/data.bin").c_str(), &Times), 0);
    }
    static void TearDownTestSuite() { Ftp.reset(); }
    void TearDown() override { EXPECT_EQ(InternetOpenHandleCount(), 0u); }

    struct Server {
        HINTERNET Session, Connection;
        Server(const char* User, const char* Password, uint32_t Flags) {
            Session = InternetOpen("qn-tests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
            Connection =
                InternetConnect(Session, "127.0.0.1", static_cast<INTERNET_PORT>(Ftp->Port()), User,
                                Password, INTERNET_SERVICE_FTP, Flags, 0);
        }
        ~Server() {
            if (Session) InternetCloseHandle(Session);
        }
    };

    static constexpr time_t FileTime = 1700000000; // 2023-11-14 22:13:20 UTC
    static std::unique_ptr<FtpServer> Ftp;
};

std::unique_ptr<FtpServer> InternetFtpTest::Ftp;

TEST_F(InternetFtpTest, FileReadsWholeInPassiveAndActiveMode) {
    struct Case {
        const char* Name;
        const char* User;
        const char* Password;
        uint32_t Flags;
        std::string Path;
        uint64_t Size;
    } Cases[] = {
        {"passive, user", FtpServer::User, FtpServer::Password, INTERNET_FLAG_PASSIVE,
         "/pub/data.bin", 300 * 1024 + 5},
        {"active, anonymous", nullptr, nullptr, 0, "/pub/data.bin", 300 * 1024 + 5},
        {"name to escape", nullptr, nullptr, INTERNET_FLAG_PASSIVE, "/pub/with space#1.bin", 1000},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Server Ftp(C.User, C.Password, C.Flags);
        HINTERNET File =
            FtpOpenFile(Ftp.Connection, C.Path.c_str(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
        ASSERT_NE(File, nullptr) << GetLastError();
        uint32_t High = 99;
        EXPECT_EQ(FtpGetFileSize(File, &High), C.Size);
        EXPECT_EQ(High, 0u);
        std::string Body;
        ASSERT_TRUE(ReadAll(File, Body, 8192)) << GetLastError();
        EXPECT_EQ(Body, MakeContent(C.Size));
        InternetCloseHandle(File);
    }
}

TEST_F(InternetFtpTest, FindFirstFileGivesSizeAndLastWriteTime) {
    Server Ftp(nullptr, nullptr, INTERNET_FLAG_PASSIVE);
    WIN32_FIND_DATA Entry;
    HINTERNET Find =
        FtpFindFirstFile(Ftp.Connection, "/pub/data.bin", &Entry, INTERNET_FLAG_RELOAD, 0);
    ASSERT_NE(Find, nullptr) << GetLastError();
    EXPECT_EQ(Entry.nFileSizeLow, 300u * 1024 + 5);
    EXPECT_EQ(Entry.ftLastWriteTime, UnixTimeToFileTime(FileTime, 0));
    EXPECT_STREQ(Entry.cFileName, "data.bin");
    uint32_t Read;
    char Byte;
    EXPECT_FALSE(InternetReadFile(Find, &Byte, 1, &Read));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    InternetCloseHandle(Find);

    EXPECT_EQ(FtpFindFirstFile(Ftp.Connection, "/pub/missing.bin", &Entry, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
}

TEST_F(InternetFtpTest, RefusalsKeepTheServersReply) {
    {
        Server Ftp(nullptr, nullptr, INTERNET_FLAG_PASSIVE);
        EXPECT_EQ(FtpOpenFile(Ftp.Connection, "/pub/missing.bin", GENERIC_READ,
                              FTP_TRANSFER_TYPE_BINARY, 0),
                  nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
        uint32_t Error = 0, Length = 512;
        char Text[512];
        ASSERT_TRUE(InternetGetLastResponseInfo(Error, Text, Length));
        EXPECT_THAT(std::string(Text), ::testing::StartsWith("550"));
    }
    {
        Server Ftp(FtpServer::User, "wrong", INTERNET_FLAG_PASSIVE);
        EXPECT_EQ(
            FtpOpenFile(Ftp.Connection, "/pub/data.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0),
            nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INTERNET_LOGIN_FAILURE);
    }
}

TEST_F(InternetFtpTest, AFileStartsAtThePositionAskedFor) {
    constexpr uint64_t Size = 300 * 1024 + 5;
    Server Ftp(nullptr, nullptr, INTERNET_FLAG_PASSIVE);
    HINTERNET File =
        FtpOpenFile(Ftp.Connection, "/pub/data.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(File, nullptr) << GetLastError();
    // A few bytes from the start, then on from byte 100 000, as a broken download goes on.
    char Start[10];
    uint32_t Read = 0;
    ASSERT_TRUE(InternetReadFile(File, Start, sizeof Start, &Read));
    EXPECT_EQ(std::string(Start, Read), MakeContent(Read));
    EXPECT_EQ(InternetSetFilePointer(File, 100000, nullptr, FILE_BEGIN, 0), 100000u)
        << GetLastError();
    EXPECT_EQ(FtpGetFileSize(File, nullptr), Size); // still the whole file's
    std::string Body;
    ASSERT_TRUE(ReadAll(File, Body)) << GetLastError();
    EXPECT_EQ(Body, MakeContent(Size).substr(100000));

    // Staying, going to the very end, and past it.
    EXPECT_EQ(InternetSetFilePointer(File, 0, nullptr, FILE_CURRENT, 0), Size);
    EXPECT_EQ(InternetSetFilePointer(File, -5, nullptr, FILE_END, 0), Size - 5);
    Body.clear();
    ASSERT_TRUE(ReadAll(File, Body));
    EXPECT_EQ(Body, MakeContent(Size).substr(Size - 5));
    EXPECT_EQ(InternetSetFilePointer(File, static_cast<int32_t>(Size + 1), nullptr, FILE_BEGIN, 0),
              INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_OPERATION);
    EXPECT_THAT(InternetFtpTest::Ftp->Log(), ::testing::HasSubstr("REST 100000"));
    InternetCloseHandle(File);
}

TEST_F(InternetFtpTest, APartOfAFileEndsWhereAskedAndStartsWithRestOnlyPastByteZero) {
    constexpr uint64_t Size = 300 * 1024 + 5;
    struct Case {
        const char* Name;
        uint64_t First;
        int64_t Last;
        bool Rest; // the server is asked to start past byte 0
    } Cases[] = {
        {"a middle part", 100003, 160002, true},
        {"the first part", 0, 70000, false},
        {"a part up to the end", 250000, -1, true},
        {"a single byte", 5, 5, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const size_t LogBefore = Ftp->Log().size();
        Server Ftp(nullptr, nullptr, INTERNET_FLAG_PASSIVE);
        HINTERNET File = FtpOpenFileRange(Ftp.Connection, "/pub/data.bin", GENERIC_READ,
                                          FTP_TRANSFER_TYPE_BINARY, C.First, C.Last, 0);
        ASSERT_NE(File, nullptr) << GetLastError();
        EXPECT_EQ(FtpGetFileSize(File, nullptr), Size) << "the whole file's size";
        std::string Body;
        ASSERT_TRUE(ReadAll(File, Body, 8192)) << GetLastError();
        const uint64_t Count = C.Last < 0 ? Size - C.First : uint64_t(C.Last) - C.First + 1;
        EXPECT_TRUE(Body == MakeContent(Size).substr(C.First, Count)) << Body.size();
        InternetCloseHandle(File);
        const std::string Log = InternetFtpTest::Ftp->Log().substr(LogBefore);
        EXPECT_EQ(Log.find("REST " + std::to_string(C.First)) != std::string::npos, C.Rest) << Log;
        EXPECT_EQ(Log.find("REST 0"), std::string::npos) << Log;
    }
    Server Ftp(nullptr, nullptr, INTERNET_FLAG_PASSIVE);
    EXPECT_EQ(FtpOpenFileRange(Ftp.Connection, "/pub/data.bin", GENERIC_READ,
                               FTP_TRANSFER_TYPE_BINARY, 10, 9, 0),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(InternetFtpRestTest, AServerThatRefusesRestServesOnlyPartsFromByteZero) {
    FtpServer NoRest(FtpServer::NoRestart);
    NoRest.AddFile("/data.bin", 100000);
    HINTERNET Session = InternetOpen("qn-tests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET Connection =
        InternetConnect(Session, "127.0.0.1", static_cast<INTERNET_PORT>(NoRest.Port()), nullptr,
                        nullptr, INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    EXPECT_EQ(FtpOpenFileRange(Connection, "/data.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY,
                               1000, -1, 0),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_OPERATION);
    HINTERNET File = FtpOpenFileRange(Connection, "/data.bin", GENERIC_READ,
                                      FTP_TRANSFER_TYPE_BINARY, 0, 999, 0);
    ASSERT_NE(File, nullptr) << GetLastError();
    std::string Body;
    ASSERT_TRUE(ReadAll(File, Body)) << GetLastError();
    EXPECT_TRUE(Body == MakeContent(1000));
    InternetCloseHandle(Session);
    EXPECT_EQ(InternetOpenHandleCount(), 0u);
}

TEST_F(InternetFtpTest, ClosingTheSessionEndsATransferUnderWay) {
    Ftp->AddFile("/pub/large.bin", 64 * 1024 * 1024);
    Server Ftp(nullptr, nullptr, INTERNET_FLAG_PASSIVE);
    HINTERNET File =
        FtpOpenFile(Ftp.Connection, "/pub/large.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(File, nullptr);
    auto Reading = std::async(std::launch::async, [&] {
        // Reads slowly enough that the close comes while the transfer is still under way.
        char Buffer[1024];
        uint32_t Read = 0;
        while (InternetReadFile(File, Buffer, sizeof Buffer, &Read) && Read) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return GetLastError();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    InternetCloseHandle(Ftp.Session);
    ASSERT_EQ(Reading.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Whether the read was blocked or came after the close, it was cancelled.
    EXPECT_EQ(Reading.get(), ERROR_INTERNET_OPERATION_CANCELLED);
    Ftp.Session = nullptr;
    EXPECT_TRUE(InternetCloseHandle(File));
}

} // namespace
} // namespace qn::test
