#include "inet/internet_actions.h"
#include "inet/internet_connection.h"
#include "inet/internet_error.h"
#include "platform/message_queue.h"
#include "tests/inet/dispatching_worker.h"
#include "tests/servers/content.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/ftp_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace qn;
using qn::test::FaultServer;
using qn::test::OnWorker;

namespace {

constexpr int32_t Generous = 10'000; // a bound for calls that must not block

// A send that notes when the client's call has returned.
class NotedSend : public TqnHttpSendRequestAction {
public:
    using TqnHttpSendRequestAction::TqnHttpSendRequestAction;
    void Execute() override {
        TqnHttpSendRequestAction::Execute();
        Returned = true;
    }
    std::atomic<bool> Returned{false};
};

// The session, server and request actions of one GET on the loopback server.
struct HttpChain {
    TqnInternetOpenAction* Session;
    TqnConnectAction* Connect;
    TqnHttpOpenRequestAction* Request;

    HttpChain(TqnInternetConnection& Connection, int Port, const std::string& Path) {
        Session = new TqnInternetOpenAction(&Connection, "qn tests", INTERNET_OPEN_TYPE_DIRECT, "",
                                            "", 0);
        Session->Fire(INFINITE);
        Connect = new TqnConnectAction(&Connection, Session->ResourceHandle(), "127.0.0.1",
                                       static_cast<INTERNET_PORT>(Port), "", "",
                                       INTERNET_SERVICE_HTTP, 0);
        Connect->Fire(Generous);
        Request = new TqnHttpOpenRequestAction(&Connection, Session->ResourceHandle(),
                                               Connect->ResourceHandle(), "GET", Path, "", "", {},
                                               INTERNET_FLAG_RELOAD);
        Request->Fire(Generous);
    }
    HINTERNET SessionHandle() const { return Session->ResourceHandle(); }
    HINTERNET RequestHandle() const { return Request->ResourceHandle(); }
};

// The body of a sent request, read through read actions of ChunkSize bytes.
std::string ReadBody(TqnInternetConnection& Connection, HINTERNET Session, HINTERNET Handle,
                     uint32_t ChunkSize) {
    std::string Body, Chunk(ChunkSize, '\0');
    TqnInternetReadFileAction Read(&Connection, Session, Handle, Chunk.data());
    for (;;) {
        Read.SetBytesToRead(ChunkSize);
        Read.Fire(Generous);
        if (Read.BytesRead() == 0) return Body;
        EXPECT_LE(Read.BytesRead(), ChunkSize);
        Body.append(Chunk, 0, Read.BytesRead());
    }
}

// What a call reports when the abort closed its session, whether it was blocked then or began
// after the close.
bool IsAbortedCall(int32_t Code) {
    return Code == static_cast<int32_t>(ERROR_INTERNET_OPERATION_CANCELLED);
}

} // namespace

TEST(InternetActions, GetsAResourceFromAServer) {
    FaultServer Server;
    size_t Handles = InternetOpenHandleCount();
    {
        TqnInternetConnection Connection;
        HttpChain Chain(Connection, Server.Port(), "/size/100000");
        EXPECT_EQ(Chain.Session->SessionHandle(), nullptr);
        EXPECT_EQ(Chain.Connect->SessionHandle(), Chain.SessionHandle());
        EXPECT_EQ(InternetOpenHandleCount(), Handles + 3);
        TqnHttpSendRequestAction Send(&Connection, Chain.SessionHandle(), Chain.RequestHandle(),
                                      "X-Test: 1");
        EXPECT_TRUE(Send.Fire(Generous));
        EXPECT_EQ(Send.ErrorCode(), 0);
        std::string Body =
            ReadBody(Connection, Chain.SessionHandle(), Chain.RequestHandle(), 16 * 1024);
        EXPECT_EQ(Body, qn::test::MakeContent(100000));
        EXPECT_NE(Server.LastRequestHeaders().find("X-Test: 1"), std::string::npos);
    }
    // The connection destroyed its actions, which closed their handles.
    EXPECT_EQ(InternetOpenHandleCount(), Handles);
}

TEST(InternetActions, FailedCallRaisesTheClientsError) {
    // A port that nobody listens on: connecting is refused.
    int Port;
    {
        FaultServer Gone;
        Port = Gone.Port();
    }
    TqnInternetConnection Connection;
    HttpChain Chain(Connection, Port, "/");
    TqnHttpSendRequestAction Send(&Connection, Chain.SessionHandle(), Chain.RequestHandle(), "");
    EXPECT_FALSE(Send.Fire(Generous, true));
    EXPECT_EQ(Send.ErrorCode(), static_cast<int32_t>(ERROR_INTERNET_CANNOT_CONNECT));
    try {
        Send.Fire(Generous);
        ADD_FAILURE() << "no exception";
    } catch (const EqnInternetError& E) {
        EXPECT_EQ(E.ErrorCode(), Send.ErrorCode());
        EXPECT_EQ(E.Message(), EqnInternetError::GetErrorText(E.ErrorCode()));
    }
}

TEST(InternetActions, TimeOutRaisesAfterTheBlockedCallReturned) {
    FaultServer Server;
    size_t Handles = InternetOpenHandleCount();
    {
        TqnInternetConnection Connection;
        HttpChain Chain(Connection, Server.Port(), "/stall-header");
        auto* Send = new NotedSend(&Connection, Chain.SessionHandle(), Chain.RequestHandle(), "");
        auto Start = std::chrono::steady_clock::now();
        try {
            Send->Fire(100);
            ADD_FAILURE() << "no time-out";
        } catch (const EqnTimeoutInternetError& E) {
            EXPECT_TRUE(Send->Returned.load());
            EXPECT_EQ(E.ErrorCode(), 258);
            EXPECT_EQ(E.Message(), "Request timeout");
        }
        EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(100));
        EXPECT_TRUE(IsAbortedCall(Send->ErrorCode())) << Send->ErrorCode();
        // The session is closed, and nobody will close it again.
        EXPECT_EQ(Send->SessionHandle(), nullptr);
        EXPECT_EQ(Chain.Session->ResourceHandle(), nullptr);
        EXPECT_EQ(Connection.CurrentAction(), nullptr);
    }
    EXPECT_EQ(InternetOpenHandleCount(), Handles);
}

TEST(InternetActions, CancelWhileNothingRunsAbortsTheNextCallAtOnce) {
    FaultServer Server;
    TqnInternetConnection Connection;
    HttpChain Chain(Connection, Server.Port(), "/stall-header");
    Connection.Abort(); // pending until the next fire
    TqnHttpSendRequestAction Send(&Connection, Chain.SessionHandle(), Chain.RequestHandle(), "");
    try {
        Send.Fire(Generous); // a time-out here would mean the cancel was lost
        ADD_FAILURE() << "not aborted";
    } catch (const EqnTimeoutInternetError&) {
        ADD_FAILURE() << "the cancel did not reach the call";
    } catch (const EqnInternetError& E) {
        EXPECT_TRUE(IsAbortedCall(E.ErrorCode())) << E.ErrorCode();
    }
    EXPECT_EQ(Send.SessionHandle(), nullptr);

    // The cancel was used up: the next request runs normally.
    HttpChain Next(Connection, Server.Port(), "/size/10");
    TqnHttpSendRequestAction Again(&Connection, Next.SessionHandle(), Next.RequestHandle(), "");
    EXPECT_TRUE(Again.Fire(Generous));
    EXPECT_EQ(ReadBody(Connection, Next.SessionHandle(), Next.RequestHandle(), 4),
              qn::test::MakeContent(10));
}

TEST(InternetActions, CancelBeforeTheFirstFireOrAfterCloseIsNotKept) {
    struct Case {
        const char* Name;
        bool FiredAndClosed;
    };
    const Case Cases[] = {{"never fired", false}, {"after close", true}};
    FaultServer Server;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The request is made on another connection, so that the first fire on Target is the
        // blocking one.
        TqnInternetConnection Helper, Target;
        HttpChain Chain(Helper, Server.Port(), "/stall-header");
        if (C.FiredAndClosed) {
            auto* Warm = new TqnInternetOpenAction(&Target, "qn tests", INTERNET_OPEN_TYPE_DIRECT,
                                                   "", "", 0);
            Warm->Fire(Generous);
            Target.Close();
        }
        Target.Abort();
        TqnHttpSendRequestAction Send(&Target, Chain.SessionHandle(), Chain.RequestHandle(), "");
        // Not aborted at once: the call blocks until the time-out.
        EXPECT_THROW(Send.Fire(300), EqnTimeoutInternetError);
    }
}

TEST(InternetActions, StatusCallbacksOnlyForSessionsMadeWhileAHandlerIsAssigned) {
    struct Case {
        const char* Name;
        bool HandlerBeforeSession;
    };
    const Case Cases[] = {{"handler first", true}, {"handler later", false}};
    FaultServer Server;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        struct Call {
            int32_t Status;
            TqnInternetAction* Action;
            std::thread::id Thread;
        };
        std::vector<Call> Calls;
        TqnInternetConnection Connection;
        auto Handler = [&](TqnInternetConnection* Sender, TqnInternetAction* Action, int32_t Status,
                           void*, int32_t) {
            EXPECT_EQ(Sender, &Connection);
            Calls.push_back({Status, Action, std::this_thread::get_id()});
        };
        if (C.HandlerBeforeSession) Connection.OnStatusCallback = Handler;
        TqnHttpOpenRequestAction* Request = nullptr;
        OnWorker([&] {
            auto* Session = new TqnInternetOpenAction(&Connection, "qn tests",
                                                      INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
            Session->Fire(INFINITE);
            if (!C.HandlerBeforeSession) Connection.OnStatusCallback = Handler;
            auto* Connect = new TqnConnectAction(
                &Connection, Session->ResourceHandle(), "127.0.0.1",
                static_cast<INTERNET_PORT>(Server.Port()), "", "", INTERNET_SERVICE_HTTP, 0);
            Connect->Fire(Generous);
            Request = new TqnHttpOpenRequestAction(&Connection, Session->ResourceHandle(),
                                                   Connect->ResourceHandle(), "GET", "/size/1000",
                                                   "", "", {"*/*"}, INTERNET_FLAG_RELOAD);
            Request->Fire(Generous);
            TqnHttpSendRequestAction Send(&Connection, Session->ResourceHandle(),
                                          Request->ResourceHandle(), "");
            Send.Fire(Generous);
            ReadBody(Connection, Session->ResourceHandle(), Request->ResourceHandle(), 256);
        });
        if (!C.HandlerBeforeSession) {
            EXPECT_TRUE(Calls.empty()) << Calls.size() << " callbacks";
            continue;
        }
        ASSERT_FALSE(Calls.empty());
        bool Sending = false, Received = false;
        for (const Call& Made : Calls) {
            EXPECT_EQ(Made.Thread, std::this_thread::get_id());
            if (Made.Status == INTERNET_STATUS_SENDING_REQUEST) {
                Sending = true;
                EXPECT_EQ(Made.Action, Request); // found by the request's handle
            }
            Received |= Made.Status == INTERNET_STATUS_RESPONSE_RECEIVED;
        }
        EXPECT_TRUE(Sending);
        EXPECT_TRUE(Received);
    }
}

TEST(InternetActions, ReadsAnFtpFileWithItsSizeAndListingEntry) {
    qn::test::FtpServer Server;
    Server.AddFile("/pub/data.bin", 70000);
    TqnInternetConnection Connection;
    auto* Session =
        new TqnInternetOpenAction(&Connection, "qn tests", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    Session->Fire(INFINITE);
    auto* Connect = new TqnConnectAction(&Connection, Session->ResourceHandle(), "127.0.0.1",
                                         static_cast<INTERNET_PORT>(Server.Port()),
                                         qn::test::FtpServer::User, qn::test::FtpServer::Password,
                                         INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE);
    ASSERT_TRUE(Connect->Fire(Generous));

    auto* Find = new TqnFtpFindFirstFileAction(&Connection, Session->ResourceHandle(),
                                               Connect->ResourceHandle(), "/pub/data.bin",
                                               INTERNET_FLAG_RELOAD);
    ASSERT_TRUE(Find->Fire(Generous));
    EXPECT_NE(Find->ResourceHandle(), nullptr);
    EXPECT_EQ(Find->FindData().nFileSizeLow, 70000u);
    EXPECT_NE(Find->FindData().ftLastWriteTime, 0);

    auto* File =
        new TqnFtpOpenFileAction(&Connection, Session->ResourceHandle(), Connect->ResourceHandle(),
                                 "/pub/data.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY);
    ASSERT_TRUE(File->Fire(Generous));
    TqnFtpGetFileSizeAction Size(&Connection, Session->ResourceHandle(), File->ResourceHandle());
    EXPECT_TRUE(Size.Fire(Generous));
    EXPECT_EQ(Size.FileSize(), 70000);
    EXPECT_EQ(ReadBody(Connection, Session->ResourceHandle(), File->ResourceHandle(), 8192),
              qn::test::MakeContent(70000));

    // A file that is not there: the client's failure, and no handle.
    auto* Missing =
        new TqnFtpOpenFileAction(&Connection, Session->ResourceHandle(), Connect->ResourceHandle(),
                                 "/pub/none.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY);
    EXPECT_FALSE(Missing->Fire(Generous, true));
    EXPECT_EQ(Missing->ResourceHandle(), nullptr);
    EXPECT_NE(Missing->ErrorCode(), 0);
    EXPECT_FALSE(Missing->ErrorText().empty());
}

TEST(InternetActions, SessionParametersAreTrimmedAndPassedAsNoneWhenEmpty) {
    struct Case {
        const char* Proxy;
        const char* Bypass;
        const char* KeptProxy;
        const char* KeptBypass;
    };
    const Case Cases[] = {
        {"  ", "\t", "", ""},
        {" 127.0.0.1:1 ", " 127.0.0.* ", "127.0.0.1:1", "127.0.0.*"},
    };
    FaultServer Server;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Proxy);
        TqnInternetConnection Connection;
        uint32_t Access = *C.KeptProxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT;
        auto* Session =
            new TqnInternetOpenAction(&Connection, "qn tests", Access, C.Proxy, C.Bypass, 0);
        EXPECT_EQ(Session->Proxy(), C.KeptProxy);
        EXPECT_EQ(Session->ProxyBypass(), C.KeptBypass);
        ASSERT_TRUE(Session->Fire(Generous));
        // The bypass list sends loopback past the (dead) proxy, so the request gets through
        // either way; a proxy text kept with its blanks would not parse.
        auto* Connect = new TqnConnectAction(&Connection, Session->ResourceHandle(), "127.0.0.1",
                                             static_cast<INTERNET_PORT>(Server.Port()), "", "",
                                             INTERNET_SERVICE_HTTP, 0);
        Connect->Fire(Generous);
        auto* Request = new TqnHttpOpenRequestAction(&Connection, Session->ResourceHandle(),
                                                     Connect->ResourceHandle(), "", "/size/5", "",
                                                     "", {}, INTERNET_FLAG_RELOAD);
        Request->Fire(Generous);
        TqnHttpSendRequestAction Send(&Connection, Session->ResourceHandle(),
                                      Request->ResourceHandle(), "");
        EXPECT_TRUE(Send.Fire(Generous, true)) << Send.ErrorText();
        EXPECT_EQ(Server.LastRequestHeaders().rfind("GET /size/5 ", 0), 0u); // no verb: GET
    }
}
