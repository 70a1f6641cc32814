#include "platform/code_page.h"
#include "util/idn.h"
#include "util/url_parser.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {

// Every test here reads texts as UTF-8, whatever the locale of the machine.
class UrlParserTest : public ::testing::Test {
protected:
    void SetUp() override { SetSystemCodePage(CP_UTF8); }
    void TearDown() override { SetSystemCodePage(0); }
};

struct ComponentsCase {
    const char* Url;
    const char* Scheme;
    const char* UserName;
    const char* Password;
    const char* Host;
    int32_t Port;
    const char* Path;
    const char* Query;
    const char* Fragment;
};

void ExpectComponents(const TqnUrlParser& P, const ComponentsCase& C) {
    SCOPED_TRACE(C.Url);
    EXPECT_EQ(P.Scheme(), C.Scheme);
    EXPECT_EQ(P.UserName(), C.UserName);
    EXPECT_EQ(P.Password(), C.Password);
    EXPECT_EQ(P.Host(), C.Host);
    EXPECT_EQ(P.Port(), C.Port);
    EXPECT_EQ(P.Path(), C.Path);
    EXPECT_EQ(P.Query(), C.Query);
    EXPECT_EQ(P.Fragment(), C.Fragment);
}

} // namespace

TEST_F(UrlParserTest, ParseComponentsSplitsAtTheFirstDelimiterOfEachKind) {
    const ComponentsCase Cases[] = {
        {"http://user@server:8080/dir/f.htm?a=1#top", "http", "user", "", "server", 8080,
         "/dir/f.htm", "?a=1", "#top"},
        {"HTTP://u:pa:ss@Server/x", "http", "u", "pa:ss", "Server", 0, "/x", "", ""},
        {"http://h/p?q=1?r#f?g#h", "http", "", "", "h", 0, "/p", "?q=1?r", "#f?g#h"},
        {"http://h/a@b:c", "http", "", "", "h", 0, "/a@b:c", "", ""},
        // Without "://" the first segment is taken for the host.
        {"img/a.gif", "", "", "", "img", 0, "/a.gif", "", ""},
        {"a.gif", "", "", "", "a.gif", 0, "", "", ""},
        {"../x.gif", "", "", "", "", 0, "../x.gif", "", ""},
        {"./x.gif", "", "", "", "", 0, "./x.gif", "", ""},
        {"/x.gif", "", "", "", "", 0, "/x.gif", "", ""},
        {"MailTo:joe@example.com", "mailto", "joe", "", "example.com", 0, "", "", ""},
        {"mailto:", "mailto", "", "", "", 0, "", "", ""},
        {"news:comp.lang", "", "", "", "news", 0, "", "", ""},
        {"server:abc/x", "", "", "", "server", 0, "/x", "", ""},
        {"server:99999999999/", "", "", "", "server", 0, "/", "", ""},
        {"server:-5", "", "", "", "server", -5, "", "", ""},
        {"http://[::1]:8080/x", "http", "", "", "[::1]", 8080, "/x", "", ""},
        {"http://[::1]/x", "http", "", "", "[::1]", 0, "/x", "", ""},
        {"http://[::1/x", "http", "", "", "[", 0, "/x", "", ""},
        {"", "", "", "", "", 0, "", "", ""},
        {"?only#frag", "", "", "", "", 0, "", "?only", "#frag"},
    };
    TqnUrlParser Parser;
    for (const auto& C : Cases) {
        Parser.ParseComponents(C.Url);
        ExpectComponents(Parser, C);
    }
}

TEST_F(UrlParserTest, ParseAddsTheHttpSchemeAndTheSchemesDefaultPort) {
    const ComponentsCase Cases[] = {
        {"server", "http", "", "", "server", 80, "", "", ""},
        {"ftp://server/", "ftp", "", "", "server", 21, "/", "", ""},
        {"https://h", "https", "", "", "h", 443, "", "", ""},
        {"gopher://h", "gopher", "", "", "h", 70, "", "", ""},
        {"mailto:joe@example.com", "mailto", "joe", "", "example.com", 25, "", "", ""},
        {"foo://h:0/", "foo", "", "", "h", 0, "/", "", ""},
        {"http://h:81", "http", "", "", "h", 81, "", "", ""},
        {"/x", "", "", "", "", 0, "/x", "", ""},
    };
    TqnUrlParser Parser;
    for (const auto& C : Cases) {
        Parser.Parse(C.Url);
        ExpectComponents(Parser, C);
    }
}

TEST_F(UrlParserTest, FullUrlComposesWhatWasParsed) {
    const struct {
        const char* Url;
        const char* Full;
    } Cases[] = {
        {"http://user@server:8080/dir/f.htm?a=1#top", "http://user@server:8080/dir/f.htm?a=1#top"},
        {"http://user:se:cret@server/dir/", "http://user:se:cret@server/dir/"},
        {"server", "http://server/"},
        {"ftp://server/", "ftp://server/"},
        {"ftp://server:2121/pub", "ftp://server:2121/pub"},
        {"http://h:80/", "http://h/"},
        {"mailto:joe@example.com", "mailto:joe@example.com"},
        {"http://[::1]:8080/x", "http://[::1]:8080/x"},
        // Escaped: the 15 characters a URL may not hold as they are, controls and bytes >= 127.
        {"http://h/a b~c%d", "http://h/a%20b%7Ec%25d"},
        {"http://h/<>\"{}|\\^[]`", "http://h/%3C%3E%22%7B%7D%7C%5C%5E%5B%5D%60"},
        {"http://h/%41%4g%4", "http://h/%41%254g%254"},
        {"http://h/p?x=a b&y=%20", "http://h/p?x=a%20b&y=%20"},
        {"http://h/p#a b", "http://h/p#a%20b"},
        {"http://h/\x01\x7f", "http://h/%01%7F"},
        {"http://h/über", "http://h/%C3%BCber"},
        {"http://münchen.de/", "http://xn--mnchen-3ya.de/"},
        {"", ""},
    };
    TqnUrlParser Parser;
    for (const auto& C : Cases) {
        Parser.Parse(C.Url);
        EXPECT_EQ(Parser.FullUrl(), C.Full) << C.Url;
    }
}

TEST_F(UrlParserTest, ComposingCompletesComponentsSetOneByOne) {
    TqnUrlParser Parser;
    Parser.SetScheme("http");
    Parser.SetHost("h");
    Parser.SetPath("dir/x");
    Parser.SetQuery("a=1");
    Parser.SetFragment("#one#two");
    EXPECT_EQ(Parser.HostPart(), "http://h");
    EXPECT_EQ(Parser.PathPart(), "/dir/x?a=1#one%23two");

    Parser.Clear();
    Parser.SetScheme("http");
    Parser.SetPort(8080);
    EXPECT_EQ(Parser.FullUrl(), "http://:8080"); // the port is written without a host too

    Parser.Clear();
    Parser.SetHost("ab\x01"
                   "cd");
    EXPECT_EQ(Parser.HostPart(), "ab.cd");
}

TEST_F(UrlParserTest, PathIsEncodedInTheParsersCharset) {
    TqnUrlParser Latin1("iso-8859-1");
    Latin1.Parse("http://h/über?ü#ü");
    EXPECT_EQ(Latin1.PathPart(), "/%FCber?%FC#%FC");
    TqnUrlParser Utf8("utf-8");
    Utf8.Parse("http://h/über");
    EXPECT_EQ(Utf8.PathPart(), "/%C3%BCber");
}

TEST_F(UrlParserTest, HostThatCannotBeEncodedFailsComposing) {
    TqnUrlParser Parser;
    Parser.Parse("http://" + std::string(2000, 'a') + "\U0010FFFF/");
    EXPECT_THROW(Parser.FullUrl(), EqnIdnError);
    EXPECT_EQ(Parser.PathPart(), "/"); // the path does not depend on the host
}

TEST_F(UrlParserTest, ResolveUrlTakesTheBaseForWhatTheReferenceLacks) {
    const struct {
        const char* Base;
        const char* Reference;
        const char* Full;
    } Cases[] = {
        {"http://server/dir/page.htm", "img/x.gif", "http://server/dir/img/x.gif"},
        {"http://server/dir/page.htm", "x.gif", "http://server/dir/x.gif"},
        {"http://server/dir/page.htm", "../x.gif", "http://server/x.gif"},
        {"http://server/dir/page.htm", "/x.gif", "http://server/x.gif"},
        {"http://server/dir/page.htm", "http://other/y", "http://other/y"},
        {"http://server/dir/page.htm", "./a/./b/../c", "http://server/dir/a/c"},
        {"http://server/dir/page.htm", "../../../x", "http://server/x"},
        {"http://server/dir/page.htm", "sub/", "http://server/dir/sub/"},
        {"http://server/dir/page.htm", "..", "http://server/"},
        {"http://server/dir/page.htm", ".", "http://server/dir/"},
        {"http://server/dir/page.htm?q=1#f", "x?r=2#g", "http://server/dir/x?r=2#g"},
        {"http://server/dir/page.htm", "x y.gif", "http://server/dir/x%20y.gif"},
        // Only a query or a fragment: the base document itself.
        {"http://server/dir/page.htm?q=1", "?page=2", "http://server/dir/page.htm?page=2"},
        {"http://server/dir/page.htm", "#top", "http://server/dir/page.htm#top"},
        // An absolute URL keeps its own path, also none at all.
        {"http://server/dir/page.htm", "http://other", "http://other/"},
        {"http://server/dir/page.htm", "ftp://other/a/../b", "ftp://other/b"},
        {"http://server/dir/page.htm", "mailto:joe@example.com", "mailto:joe@example.com"},
        // The base's server, with its port and credentials.
        {"http://server:8080/dir/page.htm", "x", "http://server:8080/dir/x"},
        {"ftp://u:p@server/pub/", "f.zip", "ftp://u:p@server/pub/f.zip"},
        {"server/dir/", "x", "http://server/dir/x"},
        // Without a base the first segment is still a host.
        {"", "img/x.gif", "http://img/x.gif"},
        {"", "/x.gif", "/x.gif"},
    };
    TqnUrlParser Parser;
    for (const auto& C : Cases) {
        Parser.ResolveUrl(C.Base, C.Reference);
        EXPECT_EQ(Parser.FullUrl(), C.Full) << C.Base << " + " << C.Reference;
    }
}

TEST_F(UrlParserTest, ResolveUrlOfTwoEmptyTextsOnlyClears) {
    TqnUrlParser Parser("utf-8");
    Parser.Parse("http://u:p@h:81/x?y#z");
    Parser.ResolveUrl("", "");
    ExpectComponents(Parser, {"", "", "", "", "", 0, "", "", ""});
    EXPECT_EQ(Parser.CharSet(), "utf-8");
}

TEST_F(UrlParserTest, RequestPathIsTheStarForTheStarHost) {
    TqnUrlParser Parser;
    Parser.Parse("http://*/x");
    EXPECT_EQ(Parser.RequestPath(), "*");
    Parser.Parse("http://h/a b?x=1#frag");
    EXPECT_EQ(Parser.RequestPath(), "/a%20b?x=1#frag");
    Parser.Parse("http://h");
    EXPECT_EQ(Parser.RequestPath(), "/");
}

TEST_F(UrlParserTest, LocalFileNameStaysInsideTheFolder) {
    const struct {
        const char* Url;
        const char* Folder;
        const char* FileName;
    } Cases[] = {
        {"http://server/dir/f.zip", "/down", "/down/f.zip"},
        {"http://server/dir/f.zip", "/down/", "/down/f.zip"},
        {"http://server/dir/f.zip?x=1#y", "/down", "/down/f.zip"},
        {"http://server/dir/", "/down", "/down/"},
        {"http://server", "/down", "/down/"},
        {"", "/down", "/down"},
        {"http://server/dir/f.zip", "", "f.zip"},
        // Names that would leave the folder name no file.
        {"http://server/dir/..", "/down", "/down/"},
        {"http://server/..", "/down", "/down/"},
        {"http://server/dir/.", "/down", "/down/"},
        // Escapes are not undone, so no delimiter can come out of them.
        {"http://server/..%2F..%2Fetc%2Fpasswd", "/down", "/down/..%2F..%2Fetc%2Fpasswd"},
        {"http://server/%2e%2e", "/down", "/down/%2e%2e"},
        {"http://server/a\\..\\b", "/down", "/down/a\\..\\b"},
        {"http://server/...", "/down", "/down/..."},
    };
    TqnUrlParser Parser;
    for (const auto& C : Cases)
        EXPECT_EQ(Parser.LocalFileName(C.Url, C.Folder), C.FileName) << C.Url;
}

TEST_F(UrlParserTest, AssignCopiesEveryComponentButTheCharset) {
    TqnUrlParser Source("koi8-r");
    Source.Parse("ftp://u:p@h:2121/d/f?q#x");
    TqnUrlParser Target("utf-8");
    Target.Assign(Source);
    ExpectComponents(Target, {"", "ftp", "u", "p", "h", 2121, "/d/f", "?q", "#x"});
    EXPECT_EQ(Target.CharSet(), "utf-8");
    Target.Clear();
    ExpectComponents(Target, {"", "", "", "", "", 0, "", "", ""});
    EXPECT_EQ(Target.CharSet(), "utf-8");
}

TEST_F(UrlParserTest, UrlKindAndDefaultPortCompareTheSchemeExactly) {
    const struct {
        const char* Scheme;
        TqnUrlKind Kind;
        int32_t Port;
    } Cases[] = {
        {"ftp", ukFtp, 21},       {"gopher", ukGopher, 70}, {"http", ukHttp, 80},
        {"https", ukHttps, 443},  {"file", ukFile, 0},      {"news", ukNews, 0},
        {"mailto", ukMailto, 25}, {"HTTP", ukUnknown, 0},   {"", ukUnknown, 0},
        {"httpx", ukUnknown, 0},
    };
    TqnUrlParser Parser;
    for (const auto& C : Cases) {
        Parser.SetScheme(C.Scheme);
        EXPECT_EQ(Parser.UrlKind(), C.Kind) << C.Scheme;
        EXPECT_EQ(TqnUrlParser::DefaultPort(C.Scheme), C.Port) << C.Scheme;
    }
}

TEST(NormalizePath, RemovesDotSegmentsWithoutClimbingAboveTheRoot) {
    const struct {
        const char* Path;
        const char* Normal;
    } Cases[] = {
        {"a/b/../c", "/a/c"}, {"a/./b/", "/a/b/"}, {"../../x", "/x"},     {"", "/"},
        {"/", "/"},           {"/a", "/a"},        {"a/..", "/"},         {"a/.", "/a/"},
        {"a//b", "/a//b"},    {"//a", "//a"},      {"a/b/../../..", "/"}, {"./../a/./../b", "/b"},
    };
    for (const auto& C : Cases) EXPECT_EQ(NormalizePath(C.Path, '/'), C.Normal) << C.Path;
    EXPECT_EQ(NormalizePath("a\\b\\..\\c", '\\'), "\\a\\c");
}

TEST(UrlWithoutPasswordTest, DropsOnlyThePassword) {
    const std::pair<const char*, const char*> Cases[] = {
        {"http://bob:secret@host/p", "http://bob@host/p"},
        {"ftp://bob:s%40cr:et@host:21/a@b", "ftp://bob@host:21/a@b"},
        {"http://a:b@c@host/", "http://a@host/"},
        {"http://:secret@host/", "http://@host/"},
        {"bob:secret@proxy:3128", "bob@proxy:3128"},
        {"http://bob@host/p:q@r", "http://bob@host/p:q@r"},
        {"http://host:8080/x?u=a:b@c", "http://host:8080/x?u=a:b@c"},
        {"proxy.example:3128", "proxy.example:3128"},
        {"", ""},
    };
    for (const auto& [Url, Expected] : Cases) EXPECT_EQ(UrlWithoutPassword(Url), Expected) << Url;
}
