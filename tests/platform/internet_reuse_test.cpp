// A session keeps the connections of finished transfers and hands them to the next transfer to
// the same place, whatever thread makes it.

#include "tests/platform/internet_test_support.h"

#include "tests/servers/content.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/ftp_server.h"

#include <gmock/gmock.h>

#include <thread>
#include <vector>

namespace qn::test {
namespace {

struct HttpSession {
    HINTERNET Session, Connection;
    explicit HttpSession(int Port) {
        Session = InternetOpen("qn-tests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        Connection = InternetConnect(Session, "127.0.0.1", static_cast<INTERNET_PORT>(Port),
                                     nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    }
    ~HttpSession() { InternetCloseHandle(Session); }

    // GETs Path and reads ReadBytes of its body (all of it by default).
    std::string Get(const std::string& Path, size_t ReadBytes = SIZE_MAX) const {
        HINTERNET Request =
            HttpOpenRequest(Connection, "GET", Path.c_str(), nullptr, nullptr, nullptr,
                            INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION, 0);
        std::string Body;
        if (HttpSendRequest(Request, nullptr, 0, nullptr, 0)) {
            char Chunk[4096];
            uint32_t Read = 0;
            while (Body.size() < ReadBytes &&
                   InternetReadFile(Request, Chunk, sizeof Chunk, &Read) && Read > 0)
                Body.append(Chunk, Read);
        }
        InternetCloseHandle(Request);
        return Body;
    }
};

TEST(InternetReuseTest, FinishedRequestsLeaveTheirConnectionToTheNext) {
    FaultServer Faults;
    HttpSession Server(Faults.Port());
    for (int I = 0; I < 5; ++I) EXPECT_EQ(Server.Get("/size/1000"), MakeContent(1000));
    EXPECT_EQ(Faults.ConnectionCount(), 1);

    // A body left half read cannot serve another request: its connection goes.
    EXPECT_EQ(Server.Get("/size/2000000", 1).size(), 4096u);
    EXPECT_EQ(Server.Get("/size/1000"), MakeContent(1000));
    EXPECT_EQ(Faults.ConnectionCount(), 2);

    // Another session has connections of its own.
    HttpSession Other(Faults.Port());
    EXPECT_EQ(Other.Get("/size/10"), MakeContent(10));
    EXPECT_EQ(Faults.ConnectionCount(), 3);
}

TEST(InternetReuseTest, ThreadsShareASessionsConnectionsOneTransferAtATime) {
    FaultServer Faults;
    HttpSession Server(Faults.Port());
    constexpr int Threads = 4, Rounds = 25;
    std::vector<std::thread> Workers;
    std::atomic<int> Wrong{0};
    for (int T = 0; T < Threads; ++T)
        Workers.emplace_back([&, T] {
            for (int I = 0; I < Rounds; ++I) {
                const uint64_t Size = 1000 + 97 * T + I;
                if (Server.Get("/size/" + std::to_string(Size)) != MakeContent(Size)) ++Wrong;
            }
        });
    for (auto& Worker : Workers) Worker.join();
    EXPECT_EQ(Wrong, 0);
    // Never more connections than transfers at once, and far fewer than transfers.
    EXPECT_LE(Faults.ConnectionCount(), Threads);
    EXPECT_EQ(InternetOpenHandleCount(), 2u);
}

TEST(InternetReuseTest, FtpFilesOfOneSessionShareOneLogin) {
    FtpServer Ftp;
    Ftp.AddFile("/a.bin", 5000);
    Ftp.AddFile("/b.bin", 7000);
    HINTERNET Session = InternetOpen("qn-tests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET Connection =
        InternetConnect(Session, "127.0.0.1", static_cast<INTERNET_PORT>(Ftp.Port()),
                        FtpServer::User, FtpServer::Password, INTERNET_SERVICE_FTP,
                        INTERNET_FLAG_PASSIVE, 0);
    WIN32_FIND_DATA Entry;
    HINTERNET Find = FtpFindFirstFile(Connection, "/a.bin", &Entry, 0, 0);
    ASSERT_NE(Find, nullptr) << GetLastError();
    InternetCloseHandle(Find);
    for (const char* Name : {"/a.bin", "/b.bin", "/a.bin"}) {
        HINTERNET File = FtpOpenFile(Connection, Name, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
        ASSERT_NE(File, nullptr) << GetLastError();
        std::string Body;
        EXPECT_TRUE(ReadAll(File, Body));
        EXPECT_EQ(Body, MakeContent(Name[1] == 'a' ? 5000 : 7000));
        InternetCloseHandle(File);
    }
    InternetCloseHandle(Session);
    std::string Log = Ftp.Log();
    size_t Logins = 0;
    for (size_t At = Log.find("<- USER "); At != std::string::npos;
         At = Log.find("<- USER ", At + 1))
        ++Logins;
    EXPECT_EQ(Logins, 1u) << Log;
}

} // namespace
} // namespace qn::test
