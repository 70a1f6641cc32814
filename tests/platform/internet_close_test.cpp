// A close ends a call at once, wherever the call waits: in a name lookup, for an FTP server's
// last replies, or inside its own status callback; and time-outs bound what a server may keep
// back.

#include "tests/platform/internet_test_support.h"

#include "tests/servers/black_hole.h"
#include "tests/servers/content.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/ftp_server.h"
#include "tests/servers/nginx_server.h"

#include <gmock/gmock.h>

#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

// A resolver that takes its time for one name, as a slow DNS server would. libcurl resolves on
// a thread of its own, which this replaces the C library's function for.
constexpr const char* SlowHost = "slow-lookup.qn.test";

extern "C" int getaddrinfo(const char* Node, const char* Service, const struct addrinfo* Hints,
                           struct addrinfo** Result) {
    using Function = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto Real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (Node && std::string(Node) == SlowHost) {
        std::this_thread::sleep_for(std::chrono::seconds(4));
        return EAI_NONAME;
    }
    return Real(Node, Service, Hints, Result);
}

namespace qn::test {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point Start) {
    return std::chrono::duration<double>(Clock::now() - Start).count();
}

// Closes Handle from another thread after Delay; the time the close took comes back.
std::future<double> CloseLater(HINTERNET Handle, std::chrono::milliseconds Delay) {
    return std::async(std::launch::async, [=] {
        std::this_thread::sleep_for(Delay);
        auto Start = Clock::now();
        InternetCloseHandle(Handle);
        return SecondsSince(Start);
    });
}

// What each case would wait for is far longer (4 s to 120 s) than this; libcurl looks at a
// close once a second, and a loaded machine adds to that.
constexpr double Promptly = 2.5;

TEST(InternetCloseTest, ACloseDuringANameLookupEndsItAtOnce) {
    HINTERNET Session = InternetOpen("qn-tests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET Connection = InternetConnect(Session, SlowHost, 80, nullptr, nullptr,
                                           INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET Request =
        HttpOpenRequest(Connection, "GET", "/", nullptr, nullptr, nullptr, INTERNET_FLAG_RELOAD, 0);
    auto Closing = CloseLater(Session, std::chrono::milliseconds(300));
    auto Start = Clock::now();
    EXPECT_FALSE(HttpSendRequest(Request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_LT(SecondsSince(Start), Promptly);
    EXPECT_LT(Closing.get(), Promptly);
    InternetCloseHandle(Request); // its parent closed it; its owner may still close it
    InternetCloseHandle(Connection);
    EXPECT_EQ(InternetOpenHandleCount(), 0u);
}

// Status callbacks that ask about their own request, as an event handler naturally does.
std::atomic<int> CallbackQueries{0};
std::atomic<uint32_t> ReentrantReadError{0};
void AskAboutMyself(HINTERNET Handle, uintptr_t, uint32_t Status, void*, uint32_t) {
    if (Status != INTERNET_STATUS_RESPONSE_RECEIVED && Status != INTERNET_STATUS_REQUEST_SENT)
        return;
    uint32_t Code = 0, Length = sizeof Code;
    if (HttpQueryInfo(Handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &Code, &Length,
                      nullptr))
        ++CallbackQueries;
    uint32_t Flags = 0;
    Length = sizeof Flags;
    if (InternetQueryOption(Handle, INTERNET_OPTION_SECURITY_FLAGS, &Flags, &Length))
        ++CallbackQueries;
    uint32_t TimeOut = 5000;
    if (InternetSetOption(Handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &TimeOut, sizeof TimeOut))
        ++CallbackQueries;
    char Byte;
    uint32_t Read = 0;
    if (!InternetReadFile(Handle, &Byte, 1, &Read)) ReentrantReadError = GetLastError();
}

TEST(InternetCloseTest, AStatusCallbackMayAskAboutItsOwnRequest) {
    FaultServer Faults;
    OpenRequest Get(Faults.Port(), "/size/100000");
    InternetSetStatusCallback(Get.Request, &AskAboutMyself);
    auto Sent = std::async(std::launch::async, [&] {
        bool Ok = Get.Send();
        std::string Body;
        return Ok && ReadAll(Get.Request, Body) && Body == MakeContent(100000);
    });
    ASSERT_EQ(Sent.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the request waits for itself";
    EXPECT_TRUE(Sent.get());
    EXPECT_GT(CallbackQueries.load(), 3);
    // A read from within the request's own call is refused instead of running into it.
    EXPECT_EQ(ReentrantReadError.load(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
}

TEST(InternetCloseTest, QueriesDoNotWaitBehindAReadAndFailOnceClosed) {
    FaultServer Faults;
    OpenRequest Get(Faults.Port(), "/stall-body/1000/100000");
    ASSERT_TRUE(Get.Send());
    auto Reading = std::async(std::launch::async, [&] {
        std::string Body;
        return ReadAll(Get.Request, Body) ? 0u : GetLastError();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the read now waits
    auto Start = Clock::now();
    EXPECT_EQ(Get.StatusCode(), 200u);
    uint32_t TimeOut = 0, Length = sizeof TimeOut;
    EXPECT_TRUE(InternetQueryOption(Get.Request, INTERNET_OPTION_RECEIVE_TIMEOUT, &TimeOut, &Length));
    EXPECT_LT(SecondsSince(Start), Promptly);

    // The handle goes while the read still holds it: the read ends, queries fail.
    auto Request = Get.Request;
    Get.Request = nullptr;
    EXPECT_TRUE(InternetCloseHandle(Request));
    EXPECT_EQ(Reading.get(), ERROR_INTERNET_OPERATION_CANCELLED);
    uint32_t Code = 0;
    Length = sizeof Code;
    EXPECT_FALSE(HttpQueryInfo(Request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &Code,
                               &Length, nullptr));
    EXPECT_FALSE(InternetQueryOption(Request, INTERNET_OPTION_RECEIVE_TIMEOUT, &TimeOut, &Length));
}

// Every handle closed reports it once, as its last report, children before their parents.
std::vector<std::pair<HINTERNET, uint32_t>> Reports;
void RecordReport(HINTERNET Handle, uintptr_t, uint32_t Status, void*, uint32_t) {
    Reports.emplace_back(Handle, Status);
}

TEST(InternetCloseTest, EveryHandleClosedWithItsParentReportsItsClosing) {
    Reports.clear();
    FaultServer Faults;
    OpenRequest Get(Faults.Port(), "/size/10");
    InternetSetStatusCallback(Get.Session, &RecordReport);
    InternetSetStatusCallback(Get.Connection, &RecordReport);
    InternetSetStatusCallback(Get.Request, &RecordReport);
    ASSERT_TRUE(Get.Send());
    InternetCloseHandle(Get.Session);
    std::vector<std::pair<HINTERNET, uint32_t>> Closing;
    for (auto& Report : Reports)
        if (Report.second == INTERNET_STATUS_HANDLE_CLOSING) Closing.push_back(Report);
    ASSERT_EQ(Closing.size(), 3u);
    EXPECT_EQ(Closing[0].first, Get.Request);
    EXPECT_EQ(Closing[1].first, Get.Connection);
    EXPECT_EQ(Closing[2].first, Get.Session);
    EXPECT_EQ(Reports.back().second, INTERNET_STATUS_HANDLE_CLOSING);
    InternetCloseHandle(Get.Request);
    InternetCloseHandle(Get.Connection);
    Get.Session = Get.Connection = Get.Request = nullptr;
}

struct FtpSession {
    HINTERNET Session, Connection;
    explicit FtpSession(const FtpServer& Ftp) {
        Session = InternetOpen("qn-tests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        Connection = InternetConnect(Session, "127.0.0.1", static_cast<INTERNET_PORT>(Ftp.Port()),
                                     nullptr, nullptr, INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE,
                                     0);
    }
    ~FtpSession() {
        if (Session) InternetCloseHandle(Session);
    }
};

TEST(InternetCloseTest, AnFtpFileEndsWithItsLastByteWhenTheServerNeverConfirms) {
    FtpServer Ftp(FtpServer::NoTransferComplete);
    Ftp.AddFile("/data.bin", 200000);
    Ftp.AddFile("/text.txt", 3000);
    FtpSession Server(Ftp);
    auto Start = Clock::now();
    HINTERNET File =
        FtpOpenFile(Server.Connection, "/data.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(File, nullptr) << GetLastError();
    std::string Body;
    EXPECT_TRUE(ReadAll(File, Body)) << GetLastError();
    EXPECT_EQ(Body, MakeContent(200000));
    EXPECT_LT(SecondsSince(Start), 10.0); // not the minute libcurl waits for the confirmation
    InternetCloseHandle(File);

    // In text mode the server tells no size, so only the confirmation says the file is whole,
    // and the end waits for it (libcurl may already wait while the file is being opened); closing
    // the session ends that wait.
    auto Reading = std::async(std::launch::async, [&] {
        HINTERNET Text =
            FtpOpenFile(Server.Connection, "/text.txt", GENERIC_READ, 1 /* ASCII */, 0);
        if (!Text) return GetLastError();
        std::string Body;
        uint32_t Error = ReadAll(Text, Body) ? 0 : GetLastError();
        InternetCloseHandle(Text);
        return Error;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto Closing = Clock::now();
    InternetCloseHandle(Server.Session);
    Server.Session = nullptr;
    ASSERT_EQ(Reading.wait_for(std::chrono::duration<double>(Promptly)), std::future_status::ready);
    EXPECT_EQ(Reading.get(), ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_LT(SecondsSince(Closing), Promptly);
}

TEST(InternetCloseTest, ClosesReturnAtOnceWhenAnFtpServerNeverAnswersGoodbye) {
    FtpServer Ftp(FtpServer::SilentQuit);
    Ftp.AddFile("/data.bin", 5000);
    auto Start = Clock::now();
    {
        FtpSession Server(Ftp);
        WIN32_FIND_DATA Entry;
        HINTERNET Find = FtpFindFirstFile(Server.Connection, "/data.bin", &Entry, 0, 0);
        ASSERT_NE(Find, nullptr) << GetLastError();
        EXPECT_TRUE(InternetCloseHandle(Find));
        EXPECT_EQ(FtpOpenFile(Server.Connection, "/missing.bin", GENERIC_READ,
                              FTP_TRANSFER_TYPE_BINARY, 0),
                  nullptr);
        HINTERNET File =
            FtpOpenFile(Server.Connection, "/data.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
        ASSERT_NE(File, nullptr) << GetLastError();
        std::string Body;
        EXPECT_TRUE(ReadAll(File, Body));
        EXPECT_TRUE(InternetCloseHandle(File));
        auto Closing = Clock::now();
        EXPECT_TRUE(InternetCloseHandle(Server.Session));
        Server.Session = nullptr;
        EXPECT_LT(SecondsSince(Closing), Promptly);
    }
    EXPECT_LT(SecondsSince(Start), 10.0);
}

TEST(InternetCloseTest, TimeOutsEndSilenceButNotSlowProgress) {
    FaultServer Faults;
    NginxServer Nginx;
    Nginx.AddFile("/files/slow.bin", 60000);
    BlackHole Hole;
    struct Case {
        const char* Name;
        int Port;
        std::string Path;
        uint32_t Option;
        bool SendFails, ReadFails;
    } Cases[] = {
        {"no connect", Hole.Port(), "/", INTERNET_OPTION_CONNECT_TIMEOUT, true, false},
        {"no header", Faults.Port(), "/stall-header", INTERNET_OPTION_RECEIVE_TIMEOUT, true, false},
        {"body stops", Faults.Port(), "/stall-body/1000/5000", INTERNET_OPTION_RECEIVE_TIMEOUT,
         false, true},
        {"slow body, 30 KB/s for 2 s", Nginx.HttpPort(), "/slow/files/slow.bin?rate=30000",
         INTERNET_OPTION_RECEIVE_TIMEOUT, false, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        OpenRequest Get(C.Port, C.Path);
        // Set on the session, and inherited by what is made under it.
        uint32_t TimeOut = 1000;
        ASSERT_TRUE(InternetSetOption(Get.Session, C.Option, &TimeOut, sizeof TimeOut));
        uint32_t Seen = 0, Length = sizeof Seen;
        ASSERT_TRUE(InternetQueryOption(Get.Request, C.Option, &Seen, &Length));
        EXPECT_EQ(Seen, 1000u);
        auto Start = Clock::now();
        bool Sent = Get.Send();
        EXPECT_EQ(Sent, !C.SendFails);
        if (!Sent) {
            EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
            EXPECT_LT(SecondsSince(Start), 5.0);
            continue;
        }
        std::string Body;
        EXPECT_EQ(ReadAll(Get.Request, Body), !C.ReadFails);
        if (C.ReadFails) EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
        else EXPECT_EQ(Body, MakeContent(60000));
    }
}

} // namespace
} // namespace qn::test
