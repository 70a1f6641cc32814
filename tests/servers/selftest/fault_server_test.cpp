/*
 * Checks the fault server from the client's side, mostly by running curl against its paths and
 * comparing status, exit code, headers and body. The tests cover what each path does wrong, how a
 * limited number of faults runs out, the request and connection counters, and shutdown during a
 * stalled answer. Each test starts its own server, so counts begin afresh. The shutdown test uses
 * a raw socket, because it must hold a connection open while the server is destroyed.
 */
#include "tests/servers/fault_server.h"

#include "tests/servers/content.h"
#include "tests/servers/process.h"
#include "tests/servers/selftest/curl.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qn::test {
namespace {

// One request and all that curl should report about it. Status and Exit are separate because a
// transfer can break after a good status line: a cut body gives 200 with exit 18.
struct FaultCase {
    std::string Path;
    std::vector<std::string> Arguments;
    int Status;
    int Exit;
    std::string Body;
    std::string Header; // a header line the answer must hold, if any
};

TEST(FaultServer, EachPathMisbehavesAsNamed) {
    FaultServer Server;
    const std::vector<std::string> Alice = {"--user", "alice:wonder land"};
    // A stalled answer would otherwise keep curl waiting; the limit turns it into exit 28.
    const std::vector<std::string> OneSecond = {"--max-time", "1"};
    // Of curl's exit codes, 18 is a body shorter than announced, 28 a timeout and 56 a failure
    // while receiving. Bodies are compared in broken transfers too: "/close/100/1000" from byte
    // 500 must still deliver the 100 bytes from 500 on. The wrong range starts one byte early,
    // 99-198 for 100-199, but one byte late for 0-9, as nothing precedes byte 0.
    const FaultCase Cases[] = {
        {"/size/100000", {}, 200, 0, MakeContent(100000), "Accept-Ranges: bytes"},
        {"/size/1000",
         {"--range", "100-199"},
         206,
         0,
         MakeContent(100, 100),
         "Content-Range: bytes 100-199/1000"},
        {"/size/1000", {"--range", "900-"}, 206, 0, MakeContent(900, 100), ""},
        {"/size/1000", {"--range", "-10"}, 206, 0, MakeContent(990, 10), ""},
        {"/size/1000", {"--range", "1000-"}, 416, 0, "", "Content-Range: bytes */1000"},
        {"/stall-header", OneSecond, 0, 28, "", ""},
        {"/stall-body/100/1000", OneSecond, 200, 28, MakeContent(100), ""},
        {"/reset/3000/10000", {}, 200, 56, MakeContent(3000), ""},
        {"/close/100/1000", {}, 200, 18, MakeContent(100), ""},
        {"/close/100/1000", {"--range", "500-"}, 206, 18, MakeContent(500, 100), ""},
        {"/status/503", {}, 503, 0, "status 503\n", ""},
        {"/status/302", {}, 302, 0, "status 302\n", "Location: /size/16"},
        {"/no-ranges/1000", {"--range", "100-199"}, 200, 0, MakeContent(1000), ""},
        {"/no-length/70000", {}, 200, 0, MakeContent(70000), "Connection: close"},
        {"/wrong-range/1000",
         {"--range", "100-199"},
         206,
         0,
         MakeContent(99, 100),
         "Content-Range: bytes 99-198/1000"},
        {"/wrong-range/1000",
         {"--range", "0-9"},
         206,
         0,
         MakeContent(1, 10),
         "Content-Range: bytes 1-10/1000"},
        {"/auth-basic/100",
         {},
         401,
         0,
         "authorization required\n",
         "WWW-Authenticate: Basic realm=\"q\""},
        {"/auth-basic/100", Alice, 200, 0, MakeContent(100), ""},
        {"/unknown", {}, 404, 0, "not found\n", ""},
    };
    for (const auto& C : Cases) {
        auto Arguments = C.Arguments;
        Arguments.push_back(Server.Url(C.Path));
        // Names the failing request in the output, since all cases share the same checks.
        SCOPED_TRACE(testing::PrintToString(Arguments));
        CurlResult Result = Curl(Arguments);
        EXPECT_EQ(Result.Status, C.Status);
        EXPECT_EQ(Result.Exit, C.Exit);
        EXPECT_EQ(Result.Body, C.Body);
        EXPECT_NE(Result.Headers.find(C.Header), std::string::npos) << Result.Headers;
    }
    // A path that ignores ranges must not advertise them either.
    EXPECT_EQ(Curl({Server.Url("/no-ranges/10")}).Headers.find("Accept-Ranges"), std::string::npos);
    // --head writes the header where the body would go.
    CurlResult Head = Curl({"--head", Server.Url("/size/1000")});
    EXPECT_EQ(Head.Headers, Head.Body);
    EXPECT_NE(Head.Headers.find("Content-Length: 1000\r\n"), std::string::npos);
}

TEST(FaultServer, MisbehavesOnlyAsOftenAsAsked) {
    FaultServer Server;
    // The first two requests are reset and the third is served. All three use the same URL, and
    // the changing ranges do not restart the count.
    std::string Url = Server.Url("/reset/100/1000?faults=2");
    EXPECT_EQ(Curl({Url}).Exit, 56);
    EXPECT_EQ(Curl({"--range", "100-", Url}).Exit, 56);
    CurlResult Retry = Curl({"--range", "200-", Url});
    EXPECT_EQ(Retry.Exit, 0);
    // Resuming at 200 of 1000 leaves 800 bytes, which must be those from offset 200 on.
    EXPECT_EQ(Retry.Body, MakeContent(200, 800));
    EXPECT_EQ(Curl({Server.Url("/reset/100/1000")}).Exit, 56); // another path, its own count
}

TEST(FaultServer, CountsRequestsAndConnectionsAndKeepsThemAlive) {
    FaultServer Server;
    // One curl run with two URLs can reuse its connection, which separate runs could not. Both
    // bodies arrive on standard output, one after the other.
    std::string Output = RunAndCapture({"curl", "--silent", "--noproxy", "*", "--range", "5-9",
                                        Server.Url("/size/10"), Server.Url("/count")});
    // Bytes 5 to 9 come first, then the count, which includes the "/count" request itself.
    EXPECT_EQ(Output, MakeContent(5, 5) + "2\n");
    EXPECT_EQ(Server.RequestCount(), 2);
    EXPECT_EQ(Server.ConnectionCount(), 1);
    ASSERT_EQ(Server.RequestHeaders().size(), 2u);
    // rfind with position 0 tests only the start of the text, so the request line has to come
    // first.
    EXPECT_EQ(Server.RequestHeaders()[0].rfind("GET /size/10 HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(Server.RequestHeaders()[0].find("Range: bytes=5-9\r\n"), std::string::npos);
    EXPECT_EQ(Server.LastRequestHeaders(), Server.RequestHeaders()[1]);
}

// A connection that waits for a stalled answer ends when the server goes; the destructor does
// not wait for the client.
TEST(FaultServer, StoppingEndsStalledConnections) {
    // Held by pointer so that the server can be destroyed while the client's socket is still open.
    auto Server = std::make_unique<FaultServer>();
    int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(static_cast<uint16_t>(Server->Port()));
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
    std::string Request = "GET /stall-header HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(Socket, Request.data(), Request.size(), 0),
              static_cast<ssize_t>(Request.size()));
    while (Server->RequestCount() == 0) std::this_thread::yield();
    // The loop above has seen the request counted, so the server goes while this client is owed an
    // answer, not before it has asked.
    Server.reset();
    char Byte;
    // recv gives 0 for an orderly close; a reset would give -1 and an answer a positive count.
    EXPECT_EQ(::recv(Socket, &Byte, 1, 0), 0); // closed, with no answer
    ::close(Socket);
}

} // namespace
} // namespace qn::test
