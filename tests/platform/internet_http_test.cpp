#include "tests/platform/internet_test_support.h"

#include "tests/servers/apache_server.h"
#include "tests/servers/content.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/nginx_server.h"
#include "tests/servers/proxy_server.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

namespace qn::test {
namespace {

using ::testing::HasSubstr;

class InternetHttpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Nginx = std::make_unique<NginxServer>();
        Faults = std::make_unique<FaultServer>();
        Nginx->AddFile("/files/one-mb.bin", 1024 * 1024 + 17);
        Nginx->AddText("/files/text.txt", std::string(20000, 'q'));
    }
    static void TearDownTestSuite() {
        Faults.reset();
        Nginx.reset();
    }
    void TearDown() override { EXPECT_EQ(InternetOpenHandleCount(), 0u); }

    static std::unique_ptr<NginxServer> Nginx;
    static std::unique_ptr<FaultServer> Faults;
};

std::unique_ptr<NginxServer> InternetHttpTest::Nginx;
std::unique_ptr<FaultServer> InternetHttpTest::Faults;

TEST_F(InternetHttpTest, BodyComesWhole_InTheCallersChunkSizes) {
    for (uint32_t Chunk : {1u, 1000u, 8192u, 65536u, 4u * 1024 * 1024}) {
        SCOPED_TRACE(Chunk);
        OpenRequest Get(Nginx->HttpPort(), Chunk == 1 ? "/files/hello.txt" : "/files/one-mb.bin");
        ASSERT_TRUE(Get.Send()) << GetLastError();
        EXPECT_EQ(Get.StatusCode(), 200u);
        std::string Body;
        ASSERT_TRUE(ReadAll(Get.Request, Body, Chunk)) << GetLastError();
        EXPECT_EQ(Body, Chunk == 1 ? NginxServer::HelloText : MakeContent(1024 * 1024 + 17));
        uint32_t Read = 1;
        char Byte;
        EXPECT_TRUE(InternetReadFile(Get.Request, &Byte, 1, &Read));
        EXPECT_EQ(Read, 0u) << "the end stays the end";
    }
}

// Keeps what a read hands over, up to Limit bytes in all.
struct KeepingSink {
    size_t Limit = SIZE_MAX;
    std::string Body;
    static size_t Take(void* Self, const char* Data, size_t Size) {
        auto* Sink = static_cast<KeepingSink*>(Self);
        const size_t Taken = std::min(Size, Sink->Limit - Sink->Body.size());
        Sink->Body.append(Data, Taken);
        return Taken;
    }
    // One read into this sink of at most Wanted bytes; the bytes it took.
    uint64_t Read(HINTERNET Handle, uint64_t Wanted = UINT64_MAX) {
        uint64_t Taken = 0;
        EXPECT_TRUE(InternetReadFileToSink(Handle, &Take, this, Wanted, &Taken)) << GetLastError();
        EXPECT_LE(Taken, Wanted);
        return Taken;
    }
};

TEST_F(InternetHttpTest, ASinkTakesTheBodyAsItComesAndWhatItLeavesIsTheNextReadsFirst) {
    const std::string Expected = MakeContent(1024 * 1024 + 17);
    OpenRequest Get(Nginx->HttpPort(), "/files/one-mb.bin");
    ASSERT_TRUE(Get.Send()) << GetLastError();
    // A sink that declines after 300000 bytes ends its read there.
    KeepingSink First{300000};
    while (First.Body.size() < First.Limit)
        if (First.Read(Get.Request) == 0) break;
    ASSERT_EQ(First.Body, Expected.substr(0, 300000));
    // A plain read goes on at the next byte, and so does a sink with a count it wants.
    std::string Buffer(1000, '\0');
    uint32_t Read = 0;
    ASSERT_TRUE(InternetReadFile(Get.Request, Buffer.data(), 1000, &Read));
    Buffer.resize(Read);
    KeepingSink Rest;
    while (Rest.Read(Get.Request, 100000) > 0) {
    }
    EXPECT_TRUE(First.Body + Buffer + Rest.Body == Expected);
    EXPECT_EQ(Rest.Read(Get.Request), 0u) << "the end stays the end";

    // Silence after some bytes ends the read that waits for more, as InternetReadFile's does.
    OpenRequest Stalled(Faults->Port(), "/stall-body/2000/100000");
    const uint32_t TimeOut = 1000;
    InternetSetOption(Stalled.Request, INTERNET_OPTION_RECEIVE_TIMEOUT, &TimeOut, sizeof TimeOut);
    ASSERT_TRUE(Stalled.Send()) << GetLastError();
    KeepingSink Some;
    while (Some.Body.size() < 2000)
        if (Some.Read(Stalled.Request) == 0) break;
    EXPECT_EQ(Some.Body, MakeContent(2000));
    uint64_t Taken = 0;
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(InternetReadFileToSink(Stalled.Request, &KeepingSink::Take, &Some, 1000, &Taken));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(5));
}

TEST_F(InternetHttpTest, RangeHeaderGivesThePartFromItsOffset) {
    OpenRequest Get(Nginx->HttpPort(), "/files/one-mb.bin");
    ASSERT_TRUE(Get.Send("Range: bytes=1000-"));
    EXPECT_EQ(Get.StatusCode(), 206u);
    std::string Body;
    ASSERT_TRUE(ReadAll(Get.Request, Body, 8192));
    EXPECT_EQ(Body, MakeContent(1000, 1024 * 1024 + 17 - 1000));
}

TEST_F(InternetHttpTest, QueryInfoGivesRawHeaderStatusAndFields) {
    OpenRequest Get(Nginx->HttpPort(), "/files/one-mb.bin");
    uint32_t Length = 0;
    EXPECT_FALSE(HttpQueryInfo(Get.Request, HTTP_QUERY_STATUS_TEXT, nullptr, &Length, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE) << "nothing sent yet";
    ASSERT_TRUE(Get.Send());

    Length = 0;
    EXPECT_FALSE(
        HttpQueryInfo(Get.Request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &Length, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::string Raw(Length, '\0');
    ASSERT_TRUE(
        HttpQueryInfo(Get.Request, HTTP_QUERY_RAW_HEADERS_CRLF, Raw.data(), &Length, nullptr));
    EXPECT_EQ(Length, Raw.size() - 1) << "the length out leaves the zero byte out";
    Raw.resize(Length);
    EXPECT_EQ(Raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << Raw;
    EXPECT_THAT(Raw, HasSubstr("\r\nContent-Length: 1048593\r\n"));
    EXPECT_EQ(Raw.substr(Raw.size() - 4), "\r\n\r\n");

    EXPECT_EQ(Get.Header(HTTP_QUERY_STATUS_TEXT), "OK");
    EXPECT_EQ(Get.Header(HTTP_QUERY_CONTENT_LENGTH), "1048593");
    EXPECT_EQ(Get.Header(HTTP_QUERY_ACCEPT_RANGES), "bytes");

    char Custom[64] = "server";
    Length = sizeof Custom;
    ASSERT_TRUE(HttpQueryInfo(Get.Request, HTTP_QUERY_CUSTOM, Custom, &Length, nullptr));
    EXPECT_THAT(std::string(Custom), HasSubstr("nginx"));
    Length = 0;
    EXPECT_FALSE(HttpQueryInfo(Get.Request, HTTP_QUERY_LOCATION, nullptr, &Length, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
}

TEST_F(InternetHttpTest, ErrorStatusesAndRedirectsAnswerTheSend) {
    struct Case {
        int Port;
        std::string Path;
        uint32_t Status;
        std::string Body;
    } Cases[] = {
        {Nginx->HttpPort(), NginxServer::MissingPath, 404, ""},
        {Faults->Port(), "/status/503", 503, ""},
        {Nginx->HttpPort(), "/redirect", 200, NginxServer::HelloText},
        {Faults->Port(), "/status/301", 200, MakeContent(16)},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Path);
        OpenRequest Get(C.Port, C.Path);
        ASSERT_TRUE(Get.Send()) << GetLastError();
        EXPECT_EQ(Get.StatusCode(), C.Status);
        std::string Body;
        ASSERT_TRUE(ReadAll(Get.Request, Body));
        if (!C.Body.empty()) {
            EXPECT_EQ(Body, C.Body);
        }
    }
}

TEST_F(InternetHttpTest, BodyPassesThroughUndecoded) {
    OpenRequest Get(Nginx->HttpPort(), "/files/text.txt");
    EXPECT_FALSE(
        InternetSetOption(Get.Request, INTERNET_OPTION_HTTP_DECODING, "\xff\xff\xff\xff", 4));
    ASSERT_TRUE(Get.Send("Accept-Encoding: gzip"));
    EXPECT_EQ(Get.Header(HTTP_QUERY_CONTENT_ENCODING), "gzip");
    std::string Body;
    ASSERT_TRUE(ReadAll(Get.Request, Body));
    ASSERT_GE(Body.size(), 2u);
    EXPECT_EQ(Body.substr(0, 2), "\x1f\x8b");
    EXPECT_LT(Body.size(), 20000u);
}

TEST_F(InternetHttpTest, FilePointerGoesToTheEndOnlyWithKnownLengthAndRanges) {
    struct Case {
        int Port;
        std::string Path;
        uint32_t Expected;
    } Cases[] = {
        {Nginx->HttpPort(), "/files/one-mb.bin", 1024 * 1024 + 17},
        {Faults->Port(), "/size/5000", 5000},
        {Faults->Port(), "/no-ranges/5000", INVALID_SET_FILE_POINTER},
        {Faults->Port(), "/no-length/5000", INVALID_SET_FILE_POINTER},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Path);
        OpenRequest Get(C.Port, C.Path);
        ASSERT_TRUE(Get.Send());
        EXPECT_EQ(InternetSetFilePointer(Get.Request, 0, nullptr, FILE_END, 0), C.Expected);
        if (C.Expected != INVALID_SET_FILE_POINTER) {
            std::string Rest;
            ASSERT_TRUE(ReadAll(Get.Request, Rest));
            EXPECT_EQ(Rest, "") << "positioned at the end, nothing is left to read";
        } else {
            EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_OPERATION);
        }
    }
}

TEST_F(InternetHttpTest, FailuresGiveTheirCodes) {
    const std::string LongLabel(64, 'a'); // refused by the resolver before any query goes out
    struct Case {
        const char* Name;
        std::string Host;
        int Port;
        std::string Path;
        bool SendFails;
        uint32_t Error;
    } Cases[] = {
        {"refused", "127.0.0.1", FreeLoopbackPort(), "/", true, ERROR_INTERNET_CANNOT_CONNECT},
        {"unresolvable", LongLabel + ".test", Nginx->HttpPort(), "/", true,
         ERROR_INTERNET_NAME_NOT_RESOLVED},
        {"reset in the body", "127.0.0.1", Faults->Port(), "/reset/3000/100000", false,
         ERROR_INTERNET_CONNECTION_RESET},
        {"body shorter than announced", "127.0.0.1", Faults->Port(), "/close/3000/100000", false,
         ERROR_INTERNET_CONNECTION_ABORTED},
        {"bad host text", "evil.example/x?", Nginx->HttpPort(), "/", true,
         ERROR_INTERNET_INVALID_URL},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        OpenRequest Get(C.Port, C.Path, INTERNET_FLAG_RELOAD, INTERNET_OPEN_TYPE_DIRECT, nullptr,
                        nullptr, C.Host.c_str());
        if (!Get.Connection) {
            EXPECT_EQ(GetLastError(), C.Error);
            continue;
        }
        const bool Sent = Get.Send();
        EXPECT_EQ(Sent, !C.SendFails);
        std::string Body;
        if (Sent) {
            EXPECT_FALSE(ReadAll(Get.Request, Body, 1000));
            EXPECT_EQ(Body, MakeContent(3000)) << "every byte before the fault arrives";
        }
        EXPECT_EQ(GetLastError(), C.Error);
    }
}

// A listener whose accept queue is full and never drained: a further connect waits for ever.
struct FullListener {
    int Listener = -1;
    std::vector<int> Queued;
    int Port = 0;
    FullListener() {
        Listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
        listen(Listener, 0);
        socklen_t Length = sizeof Address;
        getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length);
        Port = ntohs(Address.sin_port);
        for (int I = 0; I < 4; ++I) {
            int Client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(Client, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
            Queued.push_back(Client);
        }
    }
    ~FullListener() {
        for (int Client : Queued) close(Client);
        close(Listener);
    }
};

// Closing from another thread ends a call blocked in each phase; the call reports cancellation.
TEST_F(InternetHttpTest, ClosingFromAnotherThreadEndsABlockedCall) {
    FullListener NeverAccepting;
    struct Case {
        const char* Name;
        int Port;
        std::string Path;
        bool CloseSession; // otherwise the request itself
        bool BlockInRead;
    } Cases[] = {
        {"session, connecting", NeverAccepting.Port, "/", true, false},
        {"session, waiting for the header", Faults->Port(), "/stall-header", true, false},
        {"session, reading the body", Faults->Port(), "/stall-body/2000/100000", true, true},
        {"request, reading the body", Faults->Port(), "/stall-body/2000/100000", false, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        auto Get = std::make_unique<OpenRequest>(C.Port, C.Path);
        if (C.BlockInRead) {
            ASSERT_TRUE(Get->Send());
        }
        auto Call = std::async(std::launch::async, [&] {
            std::string Body;
            bool Ok = C.BlockInRead ? ReadAll(Get->Request, Body, 65536) : Get->Send();
            return std::make_pair(Ok, GetLastError());
        });
        EXPECT_EQ(Call.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        HINTERNET& Closed = C.CloseSession ? Get->Session : Get->Request;
        EXPECT_TRUE(InternetCloseHandle(Closed));
        Closed = nullptr;
        ASSERT_EQ(Call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        auto [Ok, Error] = Call.get();
        EXPECT_FALSE(Ok);
        EXPECT_EQ(Error, ERROR_INTERNET_OPERATION_CANCELLED);
        Get.reset(); // closes what is left; handles that went with the session close quietly
    }
}

size_t OpenDescriptors() {
    size_t Count = 0;
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++Count;
    return Count;
}

TEST_F(InternetHttpTest, HandlesCloseInAnyOrderWithoutLeaks) {
    const size_t Before = InternetOpenHandleCount();
    const size_t DescriptorsBefore = OpenDescriptors();
    for (int Order = 0; Order < 3; ++Order) {
        // Session first, request first, connection first: each leaves nothing behind.
        OpenRequest Get(Nginx->HttpPort(), "/files/one-mb.bin");
        ASSERT_TRUE(Get.Send());
        HINTERNET* First[] = {&Get.Session, &Get.Request, &Get.Connection};
        EXPECT_TRUE(InternetCloseHandle(*First[Order]));
        *First[Order] = nullptr;
        if (Order == 0) Get.Connection = Get.Request = nullptr;
        if (Order == 2) Get.Request = nullptr;
    }
    EXPECT_EQ(OpenDescriptors(), DescriptorsBefore) << "a socket or wake-up pipe stayed open";
    {
        OpenRequest Get(Nginx->HttpPort(), "/files/one-mb.bin");
        ASSERT_TRUE(Get.Send());
        EXPECT_EQ(InternetOpenHandleCount(), Before + 3);
        EXPECT_TRUE(InternetCloseHandle(Get.Connection)); // parent first: the request goes too
        EXPECT_EQ(InternetOpenHandleCount(), Before + 1);
        // Its owner still holds the request: a call on it was cancelled, and closing it is
        // still fine, once.
        uint32_t Read = 0;
        char Byte;
        EXPECT_FALSE(InternetReadFile(Get.Request, &Byte, 1, &Read));
        EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
        EXPECT_TRUE(InternetCloseHandle(Get.Request));
        EXPECT_FALSE(InternetCloseHandle(Get.Request));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        Get.Connection = Get.Request = nullptr;
    }
    EXPECT_EQ(InternetOpenHandleCount(), Before);
    EXPECT_FALSE(InternetCloseHandle(reinterpret_cast<HINTERNET>(uintptr_t{123456789})));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

struct StatusLog {
    std::vector<uint32_t> Statuses;
    bool OnOtherThread = false;
    std::thread::id Caller = std::this_thread::get_id();
    uintptr_t Context = 0;
};
StatusLog* CurrentLog = nullptr;

void RecordStatus(HINTERNET, uintptr_t Context, uint32_t Status, void*, uint32_t) {
    CurrentLog->Statuses.push_back(Status);
    if (Status == INTERNET_STATUS_SENDING_REQUEST) CurrentLog->Context = Context;
    if (std::this_thread::get_id() != CurrentLog->Caller) CurrentLog->OnOtherThread = true;
}

TEST_F(InternetHttpTest, StatusCallbacksComeOnTheCallingThread) {
    StatusLog Log;
    CurrentLog = &Log;
    HINTERNET Session = InternetOpen("qn-tests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    EXPECT_EQ(InternetSetStatusCallback(Session, &RecordStatus), nullptr);
    HINTERNET Connection =
        InternetConnect(Session, "127.0.0.1", static_cast<INTERNET_PORT>(Nginx->HttpPort()),
                        nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 77);
    HINTERNET Request = HttpOpenRequest(Connection, "GET", "/files/hello.txt", nullptr, nullptr,
                                        nullptr, INTERNET_FLAG_RELOAD, 77);
    ASSERT_TRUE(HttpSendRequest(Request, nullptr, 0, nullptr, 0));
    std::string Body;
    ASSERT_TRUE(ReadAll(Request, Body));
    InternetCloseHandle(Request);
    InternetCloseHandle(Connection);
    InternetCloseHandle(Session);
    CurrentLog = nullptr;

    EXPECT_FALSE(Log.OnOtherThread);
    EXPECT_EQ(Log.Context, 77u);
    std::vector<uint32_t> Expected = {
        INTERNET_STATUS_RESOLVING_NAME,      INTERNET_STATUS_CONNECTING_TO_SERVER,
        INTERNET_STATUS_CONNECTED_TO_SERVER, INTERNET_STATUS_SENDING_REQUEST,
        INTERNET_STATUS_REQUEST_SENT,        INTERNET_STATUS_RESPONSE_RECEIVED,
        INTERNET_STATUS_HANDLE_CLOSING};
    auto Position = Log.Statuses.begin();
    for (uint32_t Status : Expected) {
        Position = std::find(Position, Log.Statuses.end(), Status);
        EXPECT_NE(Position, Log.Statuses.end())
            << "status " << Status << " missing or out of order";
    }
}

TEST_F(InternetHttpTest, CredentialsSetAfterA401AreUsedOnTheResend) {
    ApacheServer Apache;
    Nginx->AddText("/auth/secret.txt", "secret\n");
    struct Case {
        const char* Name;
        int Port;
        std::string Path;
        const char* Password;
        uint32_t Final;
    } Cases[] = {
        {"Basic", Nginx->HttpPort(), "/auth/secret.txt", NginxServer::Password, 200},
        {"Basic, wrong password", Nginx->HttpPort(), "/auth/secret.txt", "wrong", 401},
        {"Digest", Apache.Port(), "/digest/index.html", ApacheServer::Password, 200},
        {"Digest, wrong password", Apache.Port(), "/digest/index.html", "wrong", 401},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        OpenRequest Get(C.Port, C.Path);
        ASSERT_TRUE(Get.Send());
        ASSERT_EQ(Get.StatusCode(), 401u);
        ASSERT_TRUE(InternetSetOption(Get.Request, INTERNET_OPTION_USERNAME, "alice", 5));
        ASSERT_TRUE(InternetSetOption(Get.Request, INTERNET_OPTION_PASSWORD, C.Password,
                                      static_cast<uint32_t>(std::strlen(C.Password))));
        ASSERT_TRUE(HttpSendRequest(Get.Request, nullptr, 0, nullptr, 0)) << GetLastError();
        EXPECT_EQ(Get.StatusCode(), C.Final);
        std::string Body;
        ASSERT_TRUE(ReadAll(Get.Request, Body));
        if (C.Final == 200) {
            EXPECT_THAT(Body, ::testing::AnyOf("secret\n", "digest ok\n"));
        }
    }
}

TEST_F(InternetHttpTest, ProxyTextBypassAndProxyCredentials) {
    ProxyServer Proxy(ProxyServer::DefaultUser, ProxyServer::DefaultPassword);
    const std::string ProxyText = "http=http://127.0.0.1:" + std::to_string(Proxy.Port());
    {
        OpenRequest Get(Nginx->HttpPort(), "/files/hello.txt", INTERNET_FLAG_RELOAD,
                        INTERNET_OPEN_TYPE_PROXY, ProxyText.c_str());
        ASSERT_TRUE(Get.Send());
        ASSERT_EQ(Get.StatusCode(), 407u);
        ASSERT_TRUE(InternetSetOption(Get.Request, INTERNET_OPTION_PROXY_USERNAME, "alice", 5));
        ASSERT_TRUE(
            InternetSetOption(Get.Request, INTERNET_OPTION_PROXY_PASSWORD, "wonderland", 10));
        ASSERT_TRUE(HttpSendRequest(Get.Request, nullptr, 0, nullptr, 0));
        EXPECT_EQ(Get.StatusCode(), 200u);
        std::string Body;
        ASSERT_TRUE(ReadAll(Get.Request, Body));
        EXPECT_EQ(Body, NginxServer::HelloText);
    }
    const size_t Through = Proxy.Requests().size();
    EXPECT_GE(Through, 2u);
    {
        OpenRequest Get(Nginx->HttpPort(), "/files/hello.txt", INTERNET_FLAG_RELOAD,
                        INTERNET_OPEN_TYPE_PROXY, ProxyText.c_str(), "localhost; 127.0.0.*");
        ASSERT_TRUE(Get.Send());
        EXPECT_EQ(Get.StatusCode(), 200u) << "the bypass list sends it direct";
    }
    {
        // The environment's proxy for the preconfigured access type.
        ScopedEnvironmentVariable HttpProxy("http_proxy", Proxy.Url());
        ScopedEnvironmentVariable NoProxy("no_proxy", "");
        OpenRequest Get(Nginx->HttpPort(), "/files/hello.txt", INTERNET_FLAG_RELOAD,
                        INTERNET_OPEN_TYPE_PRECONFIG);
        ASSERT_TRUE(Get.Send());
        EXPECT_EQ(Get.StatusCode(), 407u);
    }
    EXPECT_EQ(Proxy.Requests().size(), Through + 1);
}

TEST_F(InternetHttpTest, TunnelThroughTheProxyAndProxyHeadersNeverReachAServer) {
    ProxyServer Proxy(ProxyServer::DefaultUser, ProxyServer::DefaultPassword);
    ScopedEnvironmentVariable Trust("SSL_CERT_FILE", Nginx->Certificates().CaFile());
    const std::string ProxyText = "127.0.0.1:" + std::to_string(Proxy.Port());
    {
        OpenRequest Get(Nginx->HttpsPort(), "/files/hello.txt",
                        INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE, INTERNET_OPEN_TYPE_PROXY,
                        ProxyText.c_str());
        ASSERT_TRUE(InternetSetOption(Get.Request, INTERNET_OPTION_PROXY_USERNAME, "alice", 5));
        ASSERT_TRUE(
            InternetSetOption(Get.Request, INTERNET_OPTION_PROXY_PASSWORD, "wonderland", 10));
        ASSERT_TRUE(Get.Send()) << GetLastError();
        EXPECT_EQ(Get.StatusCode(), 200u);
        std::string Body;
        ASSERT_TRUE(ReadAll(Get.Request, Body));
        EXPECT_EQ(Body, NginxServer::HelloText);
    }
    ASSERT_FALSE(Proxy.Requests().empty());
    EXPECT_THAT(Proxy.Requests().back(), ::testing::StartsWith("CONNECT 127.0.0.1:"));

    // A direct request drops a proxy's credentials instead of handing them to the server.
    OpenRequest Direct(Faults->Port(), "/size/10");
    ASSERT_TRUE(Direct.Send("Proxy-Authorization: Basic YWxpY2U6d29uZGVybGFuZA==\r\nX-Kept: 1"));
    EXPECT_THAT(Faults->LastRequestHeaders(), HasSubstr("X-Kept: 1"));
    EXPECT_THAT(Faults->LastRequestHeaders(), ::testing::Not(HasSubstr("Proxy-Authorization")));
}

TEST_F(InternetHttpTest, TextsThatWouldRewriteTheRequestAreRefused) {
    HINTERNET Session = InternetOpen("qn-tests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET Connection =
        InternetConnect(Session, "127.0.0.1", static_cast<INTERNET_PORT>(Faults->Port()), nullptr,
                        nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    struct Case {
        const char* Verb;
        const char* Referrer;
    } Cases[] = {{"GET /other HTTP/1.1\r\nX-Injected: 1\r\n", nullptr},
                 {"GET", "http://a/\r\nX-Injected: 1"}};
    for (const Case& C : Cases) {
        EXPECT_EQ(
            HttpOpenRequest(Connection, C.Verb, "/size/1", nullptr, C.Referrer, nullptr, 0, 0),
            nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(
        InternetOpen("agent\r\nX-Injected: 1", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0),
        nullptr);
    InternetCloseHandle(Session);
}

} // namespace
} // namespace qn::test
