#include "app/environment_proxies.h"
#include "tests/servers/process.h"

#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;

namespace {

// What the session's variables become on "Options": the forms people write them in.
TEST(EnvironmentProxies, ReadsTheFormsPeopleWrite) {
    struct Case {
        const char* HttpProxy;
        const char* NoProxy;
        const char* NoProxyUpper;
        const char* Server;
        int Port;
        const char* User;
        const char* Password;
        const char* Bypass;
    } Cases[] = {
        {"http://proxy.example:3128/", "", "", "proxy.example", 3128, "", "", ""},
        {"proxy.example:8080", "", "", "proxy.example", 8080, "", "", ""},
        {"http://proxy.example", "", "", "proxy.example", 80, "", "", ""},
        {"https://secure.example", "", "", "https://secure.example", 443, "", "", ""},
        {"http://a%20b:p%40ss@proxy.example:3128", "", "", "proxy.example", 3128, "a b", "p@ss",
         ""},
        {"  http://proxy.example:3128  ", "localhost,.internal", "ignored", "proxy.example", 3128,
         "", "", "localhost,.internal"},
        {"", "", "127.0.0.1", "", 0, "", "", "127.0.0.1"},
        // Not an address with a host: left out, not half taken.
        {"http://:3128", "", "", "", 0, "", "", ""},
        {"", "", "", "", 0, "", "", ""},
    };
    for (const Case& C : Cases) {
        ScopedEnvironmentVariable Http("http_proxy", C.HttpProxy);
        ScopedEnvironmentVariable No("no_proxy", C.NoProxy);
        ScopedEnvironmentVariable NoUpper("NO_PROXY", C.NoProxyUpper);
        // The upper-case name is never read: a CGI request can set it.
        ScopedEnvironmentVariable Upper("HTTP_PROXY", "http://attacker.example:1/");
        const TqnEnvironmentProxies P = ReadEnvironmentProxies();
        EXPECT_EQ(P.HttpServer, C.Server) << C.HttpProxy;
        EXPECT_EQ(P.HttpPort, C.Port) << C.HttpProxy;
        EXPECT_EQ(P.UserName, C.User) << C.HttpProxy;
        EXPECT_EQ(P.Password, C.Password) << C.HttpProxy;
        EXPECT_EQ(P.Bypass, C.Bypass) << C.HttpProxy;
        EXPECT_EQ(P.Empty(), *C.Server == 0 && *C.Bypass == 0) << C.HttpProxy;
    }
}

} // namespace
