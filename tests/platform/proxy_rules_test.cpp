#include "platform/internet/proxy_rules.h"

#include <gtest/gtest.h>

namespace qn::internet {
namespace {

TEST(ProxyRulesTest, ProxyTextPicksTheEntryOfTheScheme) {
    struct Case {
        const char* Text;
        const char* Bypass;
        const char* Scheme;
        const char* Host;
        const char* Expected;
    } Cases[] = {
        {"proxy:8080", "", "http", "a.example", "http://proxy:8080"},
        {"proxy:8080", "", "https", "a.example", "http://proxy:8080"},
        {"http=http://p1:1 https=p2:2", "", "https", "a.example", "http://p2:2"},
        // The scheme a proxy is written with names the resources it serves.
        {"https=https://p2:2", "", "https", "a.example", "http://p2:2"},
        {"HTTPS://p2:2", "", "https", "a.example", "http://p2:2"},
        {"http=http://p1:1;ftp=p3:3", "", "https", "a.example", ""},
        {"http=p1:1 fallback:9", "", "ftp", "a.example", "http://fallback:9"},
        {"socks=s:1080", "", "http", "a.example", "socks4://s:1080"},
        {"proxy:8080", "*.example; <local>", "http", "a.EXAMPLE", ""},
        {"proxy:8080", "*.example; <local>", "http", "intranet", ""},
        {"proxy:8080", "*.example; <local>", "http", "example.org", "http://proxy:8080"},
        {"proxy:8080", "10.0.*", "http", "10.0.3.4", ""},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(ProxyFromList(C.Text, C.Bypass, C.Scheme, C.Host), C.Expected)
            << C.Text << " / " << C.Bypass << " / " << C.Host;
}

TEST(ProxyRulesTest, NoProxyCoversDomainsAndTheirSubdomains) {
    struct Case {
        const char* NoProxy;
        const char* Host;
        bool Covered;
    } Cases[] = {
        {"*", "anything", true},
        {"example.org", "example.org", true},
        {"example.org", "www.Example.org", true},
        {".example.org", "www.example.org", true},
        {"example.org", "badexample.org", false},
        {"a.test, example.org", "example.org", true},
        {"", "example.org", false},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(CoveredByNoProxy(C.NoProxy, C.Host), C.Covered) << C.NoProxy << " / " << C.Host;
}

} // namespace
} // namespace qn::internet
