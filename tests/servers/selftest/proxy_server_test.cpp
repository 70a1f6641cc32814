/*
 * Sends curl through a proxy to a local target server and checks both sides: what the client
 * receives, and what the proxy logged or the target counted. The request count shows that refused
 * requests stop at the proxy, while the logged request lines tell plain forwarding from
 * tunnelling.
 */
#include "tests/servers/proxy_server.h"

#include "tests/servers/content.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/selftest/curl.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

bool Saw(const ProxyServer& Proxy, const std::string& Start) {
    // Searching backwards from position 0 can match only at the start of the line, so the protocol
    // version after the URL does not matter.
    for (const auto& Line : Proxy.Requests())
        if (Line.rfind(Start, 0) == 0) return true;
    return false;
}

TEST(ProxyServer, ForwardsAndTunnelsForItsUserOnly) {
    FaultServer Target;
    ProxyServer Proxy(ProxyServer::DefaultUser, ProxyServer::DefaultPassword);
    std::string Credentials =
        std::string(ProxyServer::DefaultUser) + ":" + ProxyServer::DefaultPassword;
    std::string Url = Target.Url("/size/5000");

    EXPECT_EQ(Curl({"--proxy", Proxy.Url(), Url}).Status, 407);
    // tinyproxy 1.11 answers wrong credentials with 401 and a WWW-Authenticate challenge.
    EXPECT_EQ(Curl({"--proxy", Proxy.Url(), "--proxy-user", "alice:wrong", Url}).Status, 401);
    // Neither refused request may have reached the target.
    EXPECT_EQ(Target.RequestCount(), 0);

    CurlResult Forwarded = Curl({"--proxy", Proxy.Url(), "--proxy-user", Credentials, Url});
    EXPECT_EQ(Forwarded.Status, 200);
    EXPECT_EQ(Forwarded.Body, MakeContent(5000));
    // A forwarded request names the absolute URL in its request line.
    EXPECT_TRUE(Saw(Proxy, "GET " + Url));

    // Makes curl open a CONNECT tunnel even for plain http, so the proxy sees just host and port.
    CurlResult Tunnelled =
        Curl({"--proxy", Proxy.Url(), "--proxy-user", Credentials, "--proxytunnel", Url});
    EXPECT_EQ(Tunnelled.Status, 200);
    EXPECT_EQ(Tunnelled.Body, MakeContent(5000));
    EXPECT_TRUE(Saw(Proxy, "CONNECT 127.0.0.1:" + std::to_string(Target.Port())));
    // One forwarded and one tunnelled request; the two refusals add nothing.
    EXPECT_EQ(Target.RequestCount(), 2);
}

TEST(ProxyServer, WithoutUserForwardsEveryone) {
    FaultServer Target;
    ProxyServer Proxy;
    CurlResult Result = Curl({"--proxy", Proxy.Url(), Target.Url("/size/100")});
    EXPECT_EQ(Result.Status, 200);
    EXPECT_EQ(Result.Body, MakeContent(100));
}

TEST(ProxyServer, RefusesBlanksInCredentials) {
    EXPECT_THROW(ProxyServer("alice", "wonder land"), std::invalid_argument);
}

} // namespace
} // namespace qn::test
