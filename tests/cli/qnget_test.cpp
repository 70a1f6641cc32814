// qnget run as a child process against loopback servers: every option with its effect, names,
// exit codes, bad command lines, and passwords that must not show up anywhere.

#include "tests/cli/run_qnget.h"
#include "tests/servers/content.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/ftp_server.h"
#include "tests/servers/listing_folder.h"
#include "tests/servers/nginx_server.h"
#include "tests/servers/process.h"
#include "tests/servers/proxy_server.h"
#include "tests/servers/vsftpd_server.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <utime.h>

namespace qn::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

::testing::AssertionResult HoldsContent(const std::string& Path, uint64_t Size) {
    // Compares the length first, so that a short or long file is told by its number of bytes, and
    // then the bytes themselves with what MakeContent makes for Size. The result is an
    // AssertionResult with a short text: a failed check prints the path and not 300000 bytes of
    // content.
    const std::string Bytes = ReadWholeFile(Path);
    if (Bytes.size() != Size)
        return ::testing::AssertionFailure() << Path << " has " << Bytes.size() << " bytes";
    if (Bytes != MakeContent(Size)) return ::testing::AssertionFailure() << Path << " differs";
    return ::testing::AssertionSuccess();
}

// Gives 0, the start of 1970, when the file cannot be looked at. Two such zeros compare equal, so
// a test that wants to show an unchanged date needs another check that the file is there.
time_t ModifiedAt(const std::string& Path) {
    struct stat Status {};
    return ::stat(Path.c_str(), &Status) == 0 ? Status.st_mtime : 0;
}

// Counts the strings that hold Part, not the places where it occurs: each request head is one
// string, so a header is counted once for a request even if the text came twice in it. The cast to
// int lets callers compare the result with plain numbers and with RequestCount().
int CountContaining(const std::vector<std::string>& Lines, const std::string& Part) {
    return static_cast<int>(std::count_if(Lines.begin(), Lines.end(), [&](const std::string& L) {
        return L.find(Part) != std::string::npos;
    }));
}

// A folder and a fault server of one run's own.
struct Sandbox {
    // The members are made in this order and destroyed in the reverse one, so the server is gone
    // before the folder is removed.
    TempFolder Dir{"qn-qnget"};
    FaultServer Faults;
    std::string At(const std::string& Name) const { return Dir / Name; }
};

// The static servers belong to the whole suite, while Dir and Faults are made anew for each test.
// What a test adds to Nginx or Ftp stays there for the later ones, so tests that change a file use
// a path of their own. Derived fixtures share these same static pointers. Proxy, AuthProxy and Ftp
// start out null and are made by the first test or suite that needs them, behind an "if (!...)".
class QngetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Nginx = std::make_unique<NginxServer>(256 * 1024);
        Nginx->AddFile("/files/a.bin", 300000);
        Nginx->AddFile("/files/big.bin", 3 << 20);
        Nginx->AddText("/files/note.bin", "Hello preview\nsecond line\n");
        Nginx->AddText("/files/index.html", "<html>folder page</html>\n");
    }
    static void TearDownTestSuite() {
        // The pointers must be null again after a suite: a derived fixture runs as a suite of its
        // own over the same statics, and its "if (!Ftp)" would otherwise meet a server that has
        // ended.
        Nginx.reset();
        Proxy.reset();
        AuthProxy.reset();
        Ftp.reset();
    }
    static std::unique_ptr<NginxServer> Nginx;
    static std::unique_ptr<ProxyServer> Proxy, AuthProxy;
    static std::unique_ptr<FtpServer> Ftp;

    TempFolder Dir{"qn-qnget"};
    FaultServer Faults;

    // Gives the path in this test's folder as the test program sees it; the arguments of a run
    // name the same file relative to that folder, "d/1002" for At("d/1002").
    std::string At(const std::string& Name) const { return Dir / Name; }
    static std::string NginxUrl(const std::string& Path) {
        return Nginx->Url(NginxServer::Http, Path);
    }
    // The child runs in Dir, so relative paths among the arguments, such as those of -d, -o and
    // --save-cookies, lead into the test's own folder.
    QngetResult Run(const std::vector<std::string>& Args) { return RunQnget(Dir.Path(), Args); }
};
std::unique_ptr<NginxServer> QngetTest::Nginx;
std::unique_ptr<ProxyServer> QngetTest::Proxy;
std::unique_ptr<ProxyServer> QngetTest::AuthProxy;
std::unique_ptr<FtpServer> QngetTest::Ftp;

// One option (or a few that go together), what it is run with and what it must have done.
struct OptionCase {
    const char* Name;
    // Called before the child starts, with the case's new sandbox. It may also prepare files
    // there, such as the list for -i, because only then is the port of the fault server known.
    std::function<QngetCall(Sandbox&)> Make;
    int Exit;
    // Called after the child has ended, with the sandbox Make was given, so it can look at the
    // files left and at the requests the server received.
    std::function<void(Sandbox&, const QngetResult&)> Check;
};

// A table of cases run by one loop at the end: Make builds the call, the child runs, the exit code
// is compared, and Check looks at what is left. Many of the lambdas hold references to the locals
// declared here, which is sound because the loop runs them before this function returns.
TEST_F(QngetTest, EveryOptionHasItsEffect) {
    if (!Proxy) Proxy = std::make_unique<ProxyServer>();
    // This proxy is given the login that the "--proxy-user" case passes as "alice:wonderland"; the
    // two have to stay the same.
    if (!AuthProxy) AuthProxy = std::make_unique<ProxyServer>("alice", "wonderland");
    if (!Ftp) Ftp = std::make_unique<FtpServer>();
    Ftp->AddFile("/pub/f.bin", 70000);
    const TestCertificates& Certs = Nginx->Certificates();
    auto Call = [](Sandbox& T, std::vector<std::string> Args) {
        QngetCall C;
        C.Folder = T.Dir.Path();
        C.Args = std::move(Args);
        return C;
    };
    // Names the test's own authority in SSL_CERT_FILE, which OpenSSL reads. With the authority
    // known, an expired certificate has its date as the one thing wrong with it, so that the
    // message about the date and --ignore-cert=date can be checked by themselves.
    auto Tls = [&](Sandbox& T, std::vector<std::string> Args) {
        QngetCall C = Call(T, std::move(Args));
        C.Environment.push_back({"SSL_CERT_FILE", Certs.CaFile()});
        return C;
    };
    // Each case has a fault server of its own, so these are the requests of that case alone and
    // the counts need no earlier number taken off.
    auto Requests = [](Sandbox& T) { return T.Faults.RequestHeaders(); };

    const std::vector<OptionCase> Cases = {
        {"a URL alone: named by its last segment",
         [&](Sandbox& T) { return Call(T, {NginxUrl("/files/a.bin")}); }, 0,
         [](Sandbox& T, const QngetResult& R) {
             EXPECT_TRUE(HoldsContent(T.At("a.bin"), 300000));
             EXPECT_THAT(R.Err, HasSubstr("a.bin: saved"));
             // ElementsAre wants the exact list: one more file beside the download, as FilesIn
             // lists them, fails the case.
             EXPECT_THAT(FilesIn(T.Dir.Path()), ::testing::ElementsAre("a.bin"));
         }},
        {"-o",
         [&](Sandbox& T) {
             return Call(T, {"-o", "out.bin", NginxUrl("/files/a.bin")});
         },
         0,
         [](Sandbox& T, const QngetResult&) {
             EXPECT_THAT(FilesIn(T.Dir.Path()), ::testing::ElementsAre("out.bin"));
             EXPECT_TRUE(HoldsContent(T.At("out.bin"), 300000));
         }},
        {"--max-filesize: a larger file is refused and nothing is kept",
         [&](Sandbox& T) {
             // The 300000 bytes of a.bin are above 100k whether k stands for 1000 or 1024, and
             // below 1M in the next case, so the two cases take the limit from both sides.
             return Call(T, {"--max-filesize", "100k", NginxUrl("/files/a.bin")});
         },
         1,
         [](Sandbox& T, const QngetResult& R) {
             EXPECT_THAT(R.Err, HasSubstr("outside the allowed range"));
             EXPECT_THAT(FilesIn(T.Dir.Path()), ::testing::IsEmpty());
         }},
        {"--max-filesize: a file within it",
         [&](Sandbox& T) {
             return Call(T, {"--max-filesize", "1M", NginxUrl("/files/a.bin")});
         },
         0,
         [](Sandbox& T, const QngetResult&) { EXPECT_TRUE(HoldsContent(T.At("a.bin"), 300000)); }},
        {"-d, made when missing",
         [&](Sandbox& T) {
             return Call(T, {"-d", "sub/dir", NginxUrl("/files/a.bin")});
         },
         0,
         [](Sandbox& T, const QngetResult&) {
             EXPECT_TRUE(HoldsContent(T.At("sub/dir/a.bin"), 300000));
         }},
        {"-i FILE",
         [&](Sandbox& T) {
             // The list also holds a comment line and an empty line. Both have to be passed over,
             // or the summary would not say "2 file(s)". The saved names are the last segments of
             // the URLs, "1000" and "2000".
             T.Dir.Write("list.txt", "# two files\n" + T.Faults.Url("/size/1000") + "\n\n" +
                                         T.Faults.Url("/size/2000") + "\n");
             return Call(T, {"-i", "list.txt"});
         },
         0,
         [](Sandbox& T, const QngetResult& R) {
             EXPECT_TRUE(HoldsContent(T.At("1000"), 1000));
             EXPECT_TRUE(HoldsContent(T.At("2000"), 2000));
             EXPECT_THAT(R.Err, HasSubstr("2 file(s)"));
         }},
        {"-i - (standard input)",
         [&](Sandbox& T) {
             QngetCall C = Call(T, {"-i", "-"});
             C.Input = T.Faults.Url("/size/1500") + "\n";
             return C;
         },
         0, [](Sandbox& T, const QngetResult&) { EXPECT_TRUE(HoldsContent(T.At("1500"), 1500)); }},
        {"-x 3 --no-dynamic-segments: three segments, the first on the information's answer",
         [&](Sandbox& T) {
             return Call(T, {"-x", "3", "--no-dynamic-segments", T.Faults.Url("/size/300000")});
         },
         0,
         [&](Sandbox& T, const QngetResult&) {
             EXPECT_TRUE(HoldsContent(T.At("300000"), 300000));
             // The first request carries no range, and its answer is used as the first segment.
             // The other two segments each ask for theirs: 1 + 2 = 3 requests, two of them with
             // "Range: bytes=". A separate request for the information would make it four.
             EXPECT_EQ(Requests(T).size(), 3u);
             EXPECT_EQ(CountContaining(Requests(T), "Range: bytes="), 2);
         }},
        {"-x 1: one range",
         [&](Sandbox& T) {
             return Call(T, {"-x", "1", T.Faults.Url("/size/300000")});
         },
         0,
         [&](Sandbox& T, const QngetResult&) {
             EXPECT_TRUE(HoldsContent(T.At("300000"), 300000));
             // One segment may be fetched with a range or without any, so 0 and 1 are both right;
             // 2 would mean that the file was split.
             EXPECT_LE(CountContaining(Requests(T), "Range: bytes="), 1);
         }},
        {"-j 1: one file after the other",
         [&](Sandbox& T) {
             // The sizes differ by one byte so that the paths do too: "/size/200000" is not part
             // of "/size/200001", and each request can be counted for its file.
             return Call(T, {"-j", "1", T.Faults.Url("/size/200000?rate=2000000"),
                             T.Faults.Url("/size/200001?rate=2000000")});
         },
         0,
         [&](Sandbox& T, const QngetResult&) {
             EXPECT_TRUE(HoldsContent(T.At("200000"), 200000));
             EXPECT_TRUE(HoldsContent(T.At("200001"), 200001));
             const std::vector<std::string> All = Requests(T);
             // LastFirst becomes the index of the last request for the first file, FirstSecond
             // that of the first request for the second. Requests in the order A, A, B, B give 1 <
             // 2 and pass; A, B, A gives 2 and 1 and fails. If the second file was not asked for
             // at all, FirstSecond stays -1 and the check fails as well.
             int LastFirst = -1, FirstSecond = -1;
             for (int I = 0; I < static_cast<int>(All.size()); ++I) {
                 if (All[I].find("/size/200000") != std::string::npos) LastFirst = I;
                 if (All[I].find("/size/200001") != std::string::npos && FirstSecond < 0)
                     FirstSecond = I;
             }
             EXPECT_LT(LastFirst, FirstSecond);
         }},
        {"--tries 2 --retry-wait",
         [&](Sandbox& T) {
             return Call(T, {"--tries", "2", "--retry-wait", "0.05", T.Faults.Url("/status/503")});
         },
         8,
         [](Sandbox& T, const QngetResult& R) {
             // The number given to --tries includes the first attempt, so 2 means a single retry.
             EXPECT_EQ(T.Faults.RequestCount(), 2);
             EXPECT_THAT(R.Err, HasSubstr("failed: 503 Service Unavailable"));
             EXPECT_TRUE(FilesIn(T.Dir.Path()).empty());
         }},
        {"--timeout",
         [&](Sandbox& T) {
             return Call(T, {"--timeout", "0.3", "--tries", "1", T.Faults.Url("/stall-header")});
         },
         4,
         [](Sandbox&, const QngetResult& R) {
             EXPECT_THAT(R.Err, HasSubstr("failed: Connection timed out"));
         }},
        {"-H",
         [&](Sandbox& T) {
             return Call(T, {"-H", "X-Qnget-Test: yes", "--header", "Referer: http://r/",
                             T.Faults.Url("/size/20000")});
         },
         0,
         [&](Sandbox& T, const QngetResult&) {
             const std::vector<std::string> All = Requests(T);
             // Compared with the number of all requests and not with 1: the headers have to go
             // with every request of the download, whichever segment it is for.
             EXPECT_EQ(CountContaining(All, "X-Qnget-Test: yes"), static_cast<int>(All.size()));
             EXPECT_EQ(CountContaining(All, "Referer: http://r/"), static_cast<int>(All.size()));
         }},
        {"-u USER:PASSWORD",
         [&](Sandbox& T) {
             // The password holds a blank. The argument reaches the child as one string without a
             // shell, so it needs no quoting here.
             return Call(T, {"-u", "alice:wonder land", T.Faults.Url("/auth-basic/5000")});
         },
         0, [](Sandbox& T, const QngetResult&) { EXPECT_TRUE(HoldsContent(T.At("5000"), 5000)); }},
        {"no -u where a password is needed",
         [&](Sandbox& T) {
             return Call(T, {"--tries", "1", T.Faults.Url("/auth-basic/5000")});
         },
         6,
         [](Sandbox& T, const QngetResult& R) {
             EXPECT_THAT(R.Err, HasSubstr("failed: 401 Unauthorized"));
             EXPECT_TRUE(FilesIn(T.Dir.Path()).empty());
         }},
        {"--proxy",
         [&](Sandbox& T) {
             // The query marks this case's requests in the log of a proxy that several cases
             // share. It does not become part of the file's name, which is still "a.bin".
             return Call(T, {"--proxy", Proxy->Url(), NginxUrl("/files/a.bin?via=proxy")});
         },
         0,
         [&](Sandbox& T, const QngetResult&) {
             EXPECT_TRUE(HoldsContent(T.At("a.bin"), 300000));
             // At least one and not exactly one, because a download in segments may send several
             // requests through the proxy.
             EXPECT_GE(CountContaining(Proxy->Requests(), "/files/a.bin?via=proxy"), 1);
         }},
        {"--proxy-user",
         [&](Sandbox& T) {
             return Call(T, {"--proxy", AuthProxy->Url(), "--proxy-user", "alice:wonderland",
                             NginxUrl("/files/a.bin?via=auth")});
         },
         0,
         [&](Sandbox& T, const QngetResult&) {
             EXPECT_TRUE(HoldsContent(T.At("a.bin"), 300000));
             EXPECT_GE(CountContaining(AuthProxy->Requests(), "/files/a.bin?via=auth"), 1);
         }},
        {"the environment's proxy by default",
         [&](Sandbox& T) {
             QngetCall C = Call(T, {NginxUrl("/files/a.bin?via=environment")});
             C.Environment.push_back({"http_proxy", Proxy->Url()});
             return C;
         },
         0,
         [&](Sandbox& T, const QngetResult&) {
             EXPECT_TRUE(HoldsContent(T.At("a.bin"), 300000));
             EXPECT_GE(CountContaining(Proxy->Requests(), "/files/a.bin?via=environment"), 1);
         }},
        {"--no-proxy",
         [&](Sandbox& T) {
             QngetCall C = Call(T, {"--no-proxy", NginxUrl("/files/a.bin?via=none")});
             // The environment names a working proxy on purpose: without it, a count of 0 in the
             // proxy's log would show nothing about --no-proxy.
             C.Environment.push_back({"http_proxy", Proxy->Url()});
             return C;
         },
         0,
         [&](Sandbox& T, const QngetResult&) {
             EXPECT_TRUE(HoldsContent(T.At("a.bin"), 300000));
             EXPECT_EQ(CountContaining(Proxy->Requests(), "/files/a.bin?via=none"), 0);
         }},
        {"-A",
         [&](Sandbox& T) {
             return Call(T, {"-A", "tester/1.0", T.Faults.Url("/size/100")});
         },
         0,
         [&](Sandbox& T, const QngetResult&) {
             EXPECT_EQ(CountContaining(Requests(T), "User-Agent: tester/1.0"),
                       T.Faults.RequestCount());
         }},
        {"an expired certificate fails",
         [&](Sandbox& T) {
             return Tls(T, {"--tries", "1", Nginx->Url(NginxServer::ExpiredHttps, "/files/a.bin")});
         },
         5,
         [](Sandbox& T, const QngetResult& R) {
             EXPECT_THAT(R.Err, HasSubstr("failed: The server's certificate is out of date"));
             EXPECT_TRUE(FilesIn(T.Dir.Path()).empty());
         }},
        {"-k",
         [&](Sandbox& T) {
             return Tls(T, {"-k", Nginx->Url(NginxServer::ExpiredHttps, "/files/a.bin")});
         },
         0,
         [](Sandbox& T, const QngetResult&) { EXPECT_TRUE(HoldsContent(T.At("a.bin"), 300000)); }},
        {"--cacert: the authority of the test's certificates, without SSL_CERT_FILE",
         [&](Sandbox& T) {
             return Call(
                 T, {"--cacert", Certs.CaFile(), Nginx->Url(NginxServer::Https, "/files/a.bin")});
         },
         0,
         [](Sandbox& T, const QngetResult&) { EXPECT_TRUE(HoldsContent(T.At("a.bin"), 300000)); }},
        {"--capath: a folder of authorities",
         [&](Sandbox& T) {
             const std::string Folder = T.At("authorities");
             fs::create_directories(Folder);
             fs::copy_file(Certs.CaFile(), Folder + "/ca.pem");
             // OpenSSL finds an authority in a folder by a file name made from a hash of its
             // subject. "openssl rehash" makes the links with those names; the copied ca.pem alone
             // would not be found.
             EXPECT_EQ(std::system(("openssl rehash " + Folder + " 2>/dev/null").c_str()), 0);
             return Call(T, {"--capath", Folder, Nginx->Url(NginxServer::Https, "/files/a.bin")});
         },
         0,
         [](Sandbox& T, const QngetResult&) { EXPECT_TRUE(HoldsContent(T.At("a.bin"), 300000)); }},
        {"--cacert of another authority: the system's are not asked",
         [&](Sandbox& T) {
             // Tls still names the right authority in SSL_CERT_FILE. If that one were asked as
             // well, the server's certificate would be accepted and the run would end with 0 in
             // place of 5.
             return Tls(T, {"--tries", "1", "--cacert", Certs.Client().Certificate,
                            Nginx->Url(NginxServer::Https, "/files/a.bin")});
         },
         5,
         [](Sandbox& T, const QngetResult& R) {
             EXPECT_THAT(R.Err, HasSubstr("not trusted"));
             EXPECT_TRUE(FilesIn(T.Dir.Path()).empty());
         }},
        {"--no-check-certificate: wget's -k",
         [&](Sandbox& T) {
             return Tls(T, {"--no-check-certificate",
                            Nginx->Url(NginxServer::ExpiredHttps, "/files/a.bin")});
         },
         0,
         [](Sandbox& T, const QngetResult&) { EXPECT_TRUE(HoldsContent(T.At("a.bin"), 300000)); }},
        {"--ignore-cert=date",
         [&](Sandbox& T) {
             return Tls(
                 T, {"--ignore-cert=date", Nginx->Url(NginxServer::ExpiredHttps, "/files/a.bin")});
         },
         0,
         [](Sandbox& T, const QngetResult&) { EXPECT_TRUE(HoldsContent(T.At("a.bin"), 300000)); }},
        {"--ignore-cert=name does not excuse a date",
         [&](Sandbox& T) {
             // The counterpart of the case before: a kind named with --ignore-cert excuses that
             // kind alone, so the same server must still be refused for its date.
             return Tls(T, {"--tries", "1", "--ignore-cert=name",
                            Nginx->Url(NginxServer::ExpiredHttps, "/files/a.bin")});
         },
         5,
         [](Sandbox&, const QngetResult& R) {
             EXPECT_THAT(R.Err, HasSubstr("The server's certificate is out of date"));
         }},
        {"--ignore-cert=name",
         [&](Sandbox& T) {
             return Tls(T, {"--ignore-cert=name",
                            Nginx->Url(NginxServer::WrongHostHttps, "/files/a.bin")});
         },
         0,
         [](Sandbox& T, const QngetResult&) { EXPECT_TRUE(HoldsContent(T.At("a.bin"), 300000)); }},
        {"--cert --key",
         [&](Sandbox& T) {
             return Tls(T, {"--cert", Certs.Client().Certificate, "--key", Certs.Client().Key,
                            Nginx->Url(NginxServer::ClientCertHttps, "/files/a.bin")});
         },
         0,
         [](Sandbox& T, const QngetResult&) { EXPECT_TRUE(HoldsContent(T.At("a.bin"), 300000)); }},
        {"no --cert where one is needed",
         [&](Sandbox& T) {
             return Tls(T,
                        {"--tries", "1", Nginx->Url(NginxServer::ClientCertHttps, "/files/a.bin")});
         },
         5, [](Sandbox& T, const QngetResult&) { EXPECT_TRUE(FilesIn(T.Dir.Path()).empty()); }},
        {"gzip asked for by default",
         [&](Sandbox& T) { return Call(T, {T.Faults.Url("/size/100")}); }, 0,
         [&](Sandbox& T, const QngetResult&) {
             EXPECT_GE(CountContaining(Requests(T), "Accept-Encoding: gzip"), 1);
         }},
        {"--no-compressed",
         [&](Sandbox& T) {
             return Call(T, {"--no-compressed", T.Faults.Url("/size/100")});
         },
         0,
         [&](Sandbox& T, const QngetResult&) {
             // Searches for the header's name without a value, so a request for any other encoding
             // would be counted too.
             EXPECT_EQ(CountContaining(Requests(T), "Accept-Encoding"), 0);
             EXPECT_TRUE(HoldsContent(T.At("100"), 100));
         }},
        {"-I",
         [&](Sandbox& T) {
             return Call(T, {"-I", T.Faults.Url(
                                       "/size/1000?disposition=attachment%3B%20filename%3Dr.txt")});
         },
         0,
         [](Sandbox& T, const QngetResult& R) {
             // The escapes in the URL decode to "; " and "=", so the server is asked to send
             // "attachment; filename=r.txt", and that is the text expected below.
             EXPECT_THAT(R.Out, HasSubstr("Status: 200"));
             EXPECT_THAT(R.Out, HasSubstr("Size: 1000"));
             EXPECT_THAT(R.Out, HasSubstr("Last-Modified: Wed, 01 Jan 2025 00:00:00 GMT"));
             EXPECT_THAT(R.Out, HasSubstr("ETag: "));
             EXPECT_THAT(R.Out, HasSubstr("Ranges: yes"));
             EXPECT_THAT(R.Out, HasSubstr("Content-Disposition: attachment; filename=r.txt"));
             EXPECT_TRUE(FilesIn(T.Dir.Path()).empty());
             // All of the fields above have to come from one answer; a second request to learn
             // about ranges would fail this.
             EXPECT_EQ(T.Faults.RequestCount(), 1);
         }},
        {"-I of a missing resource",
         [&](Sandbox& T) {
             return Call(T, {"-I", "--tries", "1", NginxUrl(NginxServer::MissingPath)});
         },
         8, [](Sandbox&, const QngetResult& R) { EXPECT_THAT(R.Err, HasSubstr("404 Not Found")); }},
        {"--preview",
         [&](Sandbox& T) {
             // The first eight bytes of "Hello preview" are "Hello pr". The expected output is
             // nine bytes long because a line end is added after them.
             return Call(T, {"--preview", "8", NginxUrl("/files/note.bin")});
         },
         0, [](Sandbox&, const QngetResult& R) { EXPECT_EQ(R.Out, "Hello pr\n"); }},
        {"the server's date by default",
         [&](Sandbox& T) { return Call(T, {T.Faults.Url("/size/100")}); }, 0,
         [](Sandbox& T, const QngetResult&) {
             EXPECT_EQ(ModifiedAt(T.At("100")), 1735689600);
         }}, // Wed, 01 Jan 2025 00:00:00 GMT
        {"--no-remote-time",
         [&](Sandbox& T) {
             return Call(T, {"--no-remote-time", T.Faults.Url("/size/100")});
         },
         0,
         [](Sandbox& T, const QngetResult&) {
             // The fault server dates this file at the start of 2025, so a date within the last
             // hour shows that it was not taken over. The hour leaves ample room for a slow run.
             EXPECT_GT(ModifiedAt(T.At("100")), std::time(nullptr) - 3600);
         }},
        {"-q",
         [&](Sandbox& T) {
             return Call(T, {"-q", T.Faults.Url("/size/100")});
         },
         0,
         [](Sandbox& T, const QngetResult& R) {
             EXPECT_EQ(R.Err, "");
             EXPECT_EQ(R.Out, "");
             EXPECT_TRUE(HoldsContent(T.At("100"), 100));
         }},
        {"-q still reports failures",
         [&](Sandbox& T) {
             return Call(T, {"-q", "--tries", "1", T.Faults.Url("/status/404")});
         },
         8, [](Sandbox&, const QngetResult& R) { EXPECT_THAT(R.Err, HasSubstr("404 Not Found")); }},
        {"plain lines: one when a file starts, one when it ends",
         [&](Sandbox& T) { return Call(T, {T.Faults.Url("/size/100")}); }, 0,
         [](Sandbox&, const QngetResult& R) {
             // MatchesRegex has to match the whole text, so these two lines must be all that was
             // written. The open parts stand for the host with its port and for what follows the
             // size on the second line.
             EXPECT_THAT(R.Err, ::testing::MatchesRegex("100: downloading http://[^\n]*/size/100 "
                                                        "\\(100 B\\)\n100: saved, 100 B[^\n]*\n"));
             // Standard error is captured here and is no terminal, so no escape sequences for
             // colours or cursor moves may be in it.
             EXPECT_EQ(R.Err.find("\x1b"), std::string::npos);
         }},
        {"-v",
         [&](Sandbox& T) {
             return Call(T, {"-v", "--tries", "2", "--retry-wait", "0.05",
                             T.Faults.Url("/reset/1000/100000?faults=1")});
         },
         0,
         [](Sandbox& T, const QngetResult& R) {
             // 100000 bytes are 100000 / 1024 = 97.66 KiB, shown with one decimal as 97.7.
             EXPECT_THAT(R.Err, HasSubstr("200 OK, 97.7 KiB"));
             EXPECT_THAT(R.Err, HasSubstr("segment"));
             EXPECT_TRUE(HoldsContent(T.At("100000"), 100000));
         }},
        {"ftp", [&](Sandbox& T) { return Call(T, {Ftp->Url("/pub/f.bin")}); }, 0,
         [](Sandbox& T, const QngetResult&) { EXPECT_TRUE(HoldsContent(T.At("f.bin"), 70000)); }},
        {"--help", [&](Sandbox& T) { return Call(T, {"--help"}); }, 0,
         [](Sandbox& T, const QngetResult& R) {
             EXPECT_THAT(R.Out, HasSubstr("--if-changed"));
             EXPECT_TRUE(FilesIn(T.Dir.Path()).empty());
         }},
        {"--version", [&](Sandbox& T) { return Call(T, {"--version"}); }, 0,
         [](Sandbox&, const QngetResult& R) { EXPECT_THAT(R.Out, HasSubstr("qnget 0.1.0")); }},
    };
    // Uses EXPECT checks, so a failing case does not stop the ones after it, and SCOPED_TRACE puts
    // the case's name on each failure.
    for (const OptionCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // A new folder and server for every case, gone at the end of the pass. That is why a case
        // may expect an empty folder or an exact number of requests.
        auto T = std::make_unique<Sandbox>();
        const QngetResult R = RunQnget(Case.Make(*T));
        EXPECT_EQ(R.Exit, Case.Exit) << R.Err;
        Case.Check(*T, R);
    }
}

TEST_F(QngetTest, FilesAreNamedAsTheServerAndTheUrlSay) {
    // Decoded, the server is asked to send: attachment; filename="report.pdf".
    const std::string Disposition =
        "/size/1000?disposition=attachment%3B%20filename%3D%22report.pdf%22";
    // Here the decoded name is "../../escape.txt". Only its last part may be used, so that a
    // server cannot choose a place outside the folder of -d; the list below wants it as
    // "d/escape.txt".
    const std::string Escaping =
        "/size/1001?disposition=attachment%3B%20filename%3D%22..%2F..%2Fescape.txt%22";
    // Four sources of a name in one run: a plain name from the header, one with folders in it, a
    // URL whose query "?x=1&y=2" is dropped to leave "1002", and a URL that ends in a slash and so
    // has no last segment, which gives "index.html".
    EXPECT_EQ(Run({"-d", "d", Faults.Url(Disposition), Faults.Url(Escaping),
                   Faults.Url("/size/1002?x=1&y=2"), NginxUrl("/files/")})
                  .Exit,
              0);
    EXPECT_THAT(FilesIn(Dir.Path()),
                ::testing::ElementsAre("d/1002", "d/escape.txt", "d/index.html", "d/report.pdf"));
    EXPECT_TRUE(HoldsContent(At("d/report.pdf"), 1000));
    EXPECT_TRUE(HoldsContent(At("d/1002"), 1002));
    EXPECT_EQ(ReadWholeFile(At("d/index.html")), "<html>folder page</html>\n");

    // An existing file is kept: the download takes the next free name, twice over.
    Dir.Write("a.bin", "mine");
    // The number goes before the extension and counts up past the names in use: "a.bin" is taken,
    // so the first run saves "a1.bin" and the second, with both taken, "a2.bin".
    EXPECT_EQ(Run({NginxUrl("/files/a.bin")}).Exit, 0);
    EXPECT_EQ(Run({NginxUrl("/files/a.bin")}).Exit, 0);
    EXPECT_EQ(ReadWholeFile(At("a.bin")), "mine");
    EXPECT_TRUE(HoldsContent(At("a1.bin"), 300000));
    EXPECT_TRUE(HoldsContent(At("a2.bin"), 300000));
    // -o replaces, as curl -o does.
    const QngetResult Replaced = Run({"-o", "a.bin", NginxUrl("/files/a.bin")});
    EXPECT_EQ(Replaced.Exit, 0) << Replaced.Err;
    EXPECT_TRUE(HoldsContent(At("a.bin"), 300000));
    // Two URLs of one name in one run: two files.
    const QngetResult Two =
        Run({"-d", "two", Faults.Url("/size/3000?a"), Faults.Url("/size/3000?b")});
    EXPECT_EQ(Two.Exit, 0) << Two.Err;
    // A name without an extension gets its number at the end, so the second "3000" becomes
    // "30001". The two URLs differ in their queries alone, which are not part of the name.
    EXPECT_THAT(FilesIn(Dir / "two"), ::testing::ElementsAre("3000", "30001"));
}

TEST_F(QngetTest, NetrcGivesTheLoginOfAHostWithoutOne) {
    const std::string Url = Faults.Url("/auth-basic/5000");
    // The password stands in quotes because of its blank; without them a reader of the file would
    // take "land" for the next word. The entry names the host without a port.
    const std::string Login = "machine 127.0.0.1 login alice password \"wonder land\"\n";
    // Writes ".home/.netrc", which is where the runs of this test look for it without being told.
    // The stream is a temporary that closes at the end of its statement, so the text is on the
    // disk before the permissions change.
    auto Home = [&](const std::string& Text, fs::perms Mode) {
        fs::create_directories(At(".home"));
        std::ofstream(At(".home/.netrc")) << Text;
        fs::permissions(At(".home/.netrc"), Mode);
    };
    Home(Login, fs::perms::owner_read | fs::perms::owner_write);
    QngetResult R = Run({"-d", "one", Url});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_TRUE(HoldsContent(At("one/5000"), 5000));
    // -u wins over it.
    R = Run({"--tries", "1", "-d", "two", "-u", "alice:wrong", Url});
    // The .netrc still holds the right password. Had it been used in place of the one from -u, the
    // run would have ended with 0 and not with the 6 of a refused login.
    EXPECT_EQ(R.Exit, 6) << R.Err;
    // A file others may read is not used.
    Home(Login, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    R = Run({"--tries", "1", "-d", "three", Url});
    // The same login as in the first run, which worked: only the permissions differ, so the
    // refusal shows that the file was passed over.
    EXPECT_EQ(R.Exit, 6) << R.Err;
    EXPECT_THAT(R.Err, HasSubstr(".netrc: other users may read or change it (chmod 600 it)"));
    // --netrc-file names another.
    Dir.Write("logins", Login);
    fs::permissions(At("logins"), fs::perms::owner_read);
    // ".home/.netrc" is still the copy that others may read, which the run before refused, so the
    // login that works here can come only from the file named.
    R = Run({"--netrc-file", "logins", "-d", "four", Url});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_TRUE(HoldsContent(At("four/5000"), 5000));
}

// The time is measured around the whole child process, so it includes its start. The limit is
// meant for both files and all their connections together, which is why the expected time is
// computed from the sum of the two sizes.
TEST_F(QngetTest, LimitRateHoldsTheWholeRunToItsRate) {
    // Two files of 3 MiB over four connections each at 2 MiB/s in all: three seconds, not the
    // fraction of one that the loopback takes.
    const auto Began = std::chrono::steady_clock::now();
    const QngetResult R = Run({"--limit-rate", "2M", "-x", "4", "-d", "limited",
                               NginxUrl("/files/big.bin"), NginxUrl("/files/a.bin")});
    const double Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_TRUE(HoldsContent(At("limited/big.bin"), 3 << 20));
    EXPECT_TRUE(HoldsContent(At("limited/a.bin"), 300000));
    // 3145728 + 300000 bytes at 2097152 a second are about 1.64 seconds. The checks below accept
    // about 1.48 to 6.57 seconds: slightly quicker than the exact rate, and a good deal slower on
    // a busy machine.
    const double Expected = ((3 << 20) + 300000) / double(2 << 20);
    EXPECT_GE(Seconds, Expected * 0.9);
    EXPECT_LE(Seconds, Expected * 4); // nor starved
}

TEST_F(QngetTest, ChecksumIsVerifiedBeforeTheFileGetsItsName) {
    const std::string Source = Nginx->Root() + Nginx->AddFile("/files/summed.bin", 200000);
    // sha256sum prints 64 hexadecimal digits and then the file's name, so the first 64 characters
    // are the digest. It comes from another program, so the test does not compare qnget's
    // arithmetic with itself. If the tool gave nothing, the length check below ends the test.
    const std::string Sum = RunAndCapture({"sha256sum", Source}).substr(0, 64);
    ASSERT_EQ(Sum.size(), 64u);
    QngetResult R =
        Run({"--checksum", "sha-256=" + Sum, "-d", "good", NginxUrl("/files/summed.bin")});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_TRUE(HoldsContent(At("good/summed.bin"), 200000));
    // Another digest: an error, no file of the name, and the sibling stays to be looked at.
    std::string Wrong = Sum;
    // Changes one digit and keeps the form, "0" to "1" and any other to "0". The digest is then
    // well formed and is refused by the comparison after the download, not as a bad command line,
    // which would end with 2.
    Wrong[0] = Wrong[0] == '0' ? '1' : '0';
    R = Run({"--checksum", "SHA-256=" + Wrong, "-d", "bad", NginxUrl("/files/summed.bin")});
    EXPECT_EQ(R.Exit, 1) << R.Err;
    EXPECT_THAT(R.Err,
                HasSubstr("failed: The file's SHA-256 is " + Sum + ", not the expected " + Wrong));
    EXPECT_FALSE(fs::exists(At("bad/summed.bin")));
    // The bytes arrive under the name with "~" and are renamed after the check. The sibling is
    // therefore complete here, although "summed.bin" does not exist.
    EXPECT_TRUE(HoldsContent(At("bad/summed.bin~"), 200000));
    const std::string Md5 = RunAndCapture({"md5sum", Source}).substr(0, 32);
    R = Run({"--checksum", "md5=" + Md5, "-d", "md5", NginxUrl("/files/summed.bin")});
    EXPECT_EQ(R.Exit, 0) << R.Err;
}

// Four segments may arrive in any order, but standard output cannot be written out of order, so
// their bytes have to be put in sequence before they are written.
TEST_F(QngetTest, DashOutputWritesTheFileInOrderToStandardOutput) {
    const QngetResult R = Run({"-o", "-", "-x", "4", NginxUrl("/files/big.bin")});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(R.Out.size(), size_t{3} << 20);
    // The comparison is made inside EXPECT_TRUE so that a difference does not print 3 MiB twice;
    // the size check before it tells a short output from a wrong one.
    EXPECT_TRUE(R.Out == MakeContent(3 << 20));
    // Messages go to standard error even here, because a single line of them on standard output
    // would become part of the file.
    EXPECT_THAT(R.Err, HasSubstr("saved"));
    EXPECT_TRUE(FilesIn(Dir.Path()).empty());
    // A server that fails part-way is tried again from where the output stands.
    const QngetResult Cut =
        Run({"-o", "-", "--retry-wait", "0.1", Faults.Url("/close/100000/300000?faults=1")});
    EXPECT_EQ(Cut.Exit, 0) << Cut.Err;
    // What was written to standard output cannot be taken back. A retry that began at byte 0 would
    // leave the first part in the output twice, and the comparison with the 300000 bytes would
    // fail.
    EXPECT_TRUE(Cut.Out == MakeContent(300000));
}

TEST_F(QngetTest, CookiesAreSavedLoadedAndSentWithinARun) {
    const std::string Needed = Faults.Url("/cookie-needed/5000");
    // Without the cookie the server refuses.
    QngetResult R = Run({"--tries", "1", "-d", "none", Needed});
    EXPECT_EQ(R.Exit, 8) << R.Err;
    // A cookie set by one download is sent by the next one of the run, and saved at its end.
    R = Run({"-j", "1", "--save-cookies", "jar.txt", "-d", "run", Faults.Url("/cookie-set"), Needed});
    // "-j 1" matters to this run: the download that sets the cookie has to be over before the one
    // that needs it starts, or the second could be refused as the run above was.
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_TRUE(HoldsContent(At("run/5000"), 5000));
    const std::string Jar = ReadWholeFile(At("jar.txt"));
    EXPECT_THAT(Jar, HasSubstr("# Netscape HTTP Cookie File"));
    // The fields of a line in the Netscape format, split by tabs: host, whether subdomains match,
    // path, whether TLS is required, expiry, name and value. The expiry of 0 marks a session
    // cookie, which must be saved as well for the later run to work.
    EXPECT_THAT(Jar, ::testing::ContainsRegex("127\\.0\\.0\\.1\t[A-Z]+\t/\t[A-Z]+\t0\tqn-session\tyes"));
    // Exactly 600 after masking with perms::all: a cookie can stand for a login, so neither the
    // group nor others may read the jar.
    EXPECT_EQ(fs::status(At("jar.txt")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A later run sends the saved cookie.
    R = Run({"--load-cookies", "jar.txt", "-d", "later", Needed});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_TRUE(HoldsContent(At("later/5000"), 5000));
    // As does a file written by another program, line by line as curl writes it.
    Dir.Write("curl-jar.txt", "# Netscape HTTP Cookie File\n\n127.0.0.1\tFALSE\t/\tFALSE\t0\tqn-session\tyes\n");
    R = Run({"--load-cookies", "curl-jar.txt", "-d", "curl", Needed});
    EXPECT_EQ(R.Exit, 0) << R.Err;
}

TEST_F(QngetTest, ThePasswordOfUserIsNotInTheProcessList) {
    // What another user sees of the running qnget: its command line, read from outside.
    QngetCall Call;
    Call.Folder = Dir.Path();
    Call.Args = {"-u", "alice:wonder land", "-d", "listed", Faults.Url("/auth-basic/200000?rate=20000")};
    // "$@" is qnget with its arguments, the last "sh" being the shell's own name. The script
    // starts it in the background, reads its command line from /proc after a second with the zero
    // bytes turned into blanks, and writes that to standard error. "wait" hands on qnget's exit
    // code. The slow rate in the URL keeps the program running until it is looked at.
    Call.Wrapper = {"sh", "-c",
                    "\"$@\" & pid=$!; sleep 1; tr '\\0' ' ' < /proc/$pid/cmdline >&2; wait $pid",
                    "sh"};
    const QngetResult R = RunQnget(Call);
    EXPECT_EQ(R.Exit, 0) << R.Err;
    // Shows that the command line was really read: had the program ended before the look, the text
    // would be empty and the check for the missing password would pass without meaning.
    EXPECT_THAT(R.Err, HasSubstr("-u alice:"));
    EXPECT_THAT(R.Err, Not(HasSubstr("wonder")));
    EXPECT_TRUE(HoldsContent(At("listed/200000"), 200000));
}

TEST_F(QngetTest, ContinueLeavesACompleteFileAlone) {
    // The letters are not what the server would send, so finding them unchanged afterwards proves
    // that the size alone decided and that nothing was written.
    Dir.Write("5000", std::string(5000, 'x')); // the resource's size: complete, as far as -c knows
    // Ten bytes with no resume file beside them: there is no plan to go on from, so the download
    // may not append to them.
    Dir.Write("4000", std::string(10, 'x'));
    const int Before = Faults.RequestCount();
    const QngetResult R = Run({"-c", Faults.Url("/size/5000"), Faults.Url("/size/4000")});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_THAT(R.Err, HasSubstr("5000: already complete"));
    EXPECT_EQ(ReadWholeFile(At("5000")), std::string(5000, 'x'));
    // The other one is not of the resource's size: downloaded again, over it.
    EXPECT_TRUE(HoldsContent(At("4000"), 4000));
    int DataRequests = 0;
    // Counts the requests for the complete file only; the other file's are in the same list and
    // may be more than one.
    for (const std::string& Head : Faults.RequestHeaders())
        if (Head.find("/size/5000") != std::string::npos) ++DataRequests;
    EXPECT_EQ(DataRequests, 1); // the information only
    (void)Before;
}

// Three runs over one URL: no local file yet, the same file again, and a file of another size on
// the server. The outcome is told by the message and by the local file, since all three end with
// 0.
TEST_F(QngetTest, IfChangedFetchesOnlyWhatChanged) {
    const std::string Url = NginxUrl("/files/watched.bin");
    Nginx->AddFile("/files/watched.bin", 10000);
    QngetResult First = Run({"--if-changed", Url});
    EXPECT_EQ(First.Exit, 0) << First.Err;
    EXPECT_TRUE(HoldsContent(At("watched.bin"), 10000));
    EXPECT_THAT(First.Err, HasSubstr("changed"));

    // Nothing changed: nothing is written, and that is a success.
    Dir.Write("marker", "");
    const time_t Before = ModifiedAt(At("watched.bin"));
    QngetResult Second = Run({"--if-changed", Url});
    EXPECT_EQ(Second.Exit, 0) << Second.Err;
    EXPECT_THAT(Second.Err, HasSubstr("not changed"));
    EXPECT_EQ(ModifiedAt(At("watched.bin")), Before);
    // The exact list also shows that the check left no extra file beside the copy, as far as
    // FilesIn lists them.
    EXPECT_THAT(FilesIn(Dir.Path()), ::testing::ElementsAre("marker", "watched.bin"));

    // Another size on the server: fetched again, over the old copy.
    Nginx->AddFile("/files/watched.bin", 12000);
    QngetResult Third = Run({"--if-changed", Url});
    EXPECT_EQ(Third.Exit, 0) << Third.Err;
    EXPECT_TRUE(HoldsContent(At("watched.bin"), 12000));
}

TEST_F(QngetTest, IfChangedGoesByTheValidatorsKeptWithTheFile) {
    // Another version of the same size and date: only its ETag tells it apart.
    const std::string Url = Faults.Url("/versioned/20000");
    QngetResult R = Run({"--if-changed", "-o", "v.bin", Url});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    // From here on the server serves other bytes at the same URL. Size and date stay as they were,
    // so a comparison of those two would wrongly call the copy current.
    Faults.SetVersion(1);
    R = Run({"--if-changed", "-o", "v.bin", Url});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_THAT(R.Err, HasSubstr("changed"));
    // "not changed" contains "changed", so the check above would accept either answer; this one
    // tells them apart.
    EXPECT_THAT(R.Err, Not(HasSubstr("not changed")));
    EXPECT_TRUE(ReadWholeFile(At("v.bin")) == FaultServer::VersionContent(0, 20000, 1));
    // The server was asked with the validators kept from the first download.
    EXPECT_THAT(Faults.LastRequestHeaders(), HasSubstr("If-None-Match: "));
    // LastRequestHeaders() speaks of the latest request, so these checks have to come before the
    // next run.
    EXPECT_THAT(Faults.LastRequestHeaders(), HasSubstr("If-Modified-Since: "));
    // The second download must have replaced the kept validators with those of version 1. With the
    // old ones still in place, the server would report a change again.
    R = Run({"--if-changed", "-o", "v.bin", Url});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_THAT(R.Err, HasSubstr("not changed"));

    // nginx answers such a request with 304.
    Nginx->AddFile("/files/conditional.bin", 30000);
    R = Run({"--if-changed", "-o", "c.bin", NginxUrl("/files/conditional.bin")});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    const time_t Before = ModifiedAt(At("c.bin"));
    R = Run({"--if-changed", "-o", "c.bin", NginxUrl("/files/conditional.bin")});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_THAT(R.Err, HasSubstr("not changed"));
    EXPECT_EQ(ModifiedAt(At("c.bin")), Before);
    EXPECT_THAT(Nginx->AccessLog(),
                ::testing::ContainsRegex("GET /files/conditional.bin [^\n]* 304 "));
}

// A table of failures that no second attempt can mend. Each must end at once, with the exit code
// for its cause and a text for people, although the command line allows five tries.
TEST_F(QngetTest, EachFailureIsToldInPlainWordsWithTheExitCodeOfItsCause) {
    if (!Ftp) Ftp = std::make_unique<FtpServer>();
    // The sandbox's server is given a port, and leaving the lambda ends that server. What comes
    // back is a port that was in use a moment ago and now refuses connections.
    const int Closed = [] { // a port nothing listens on
        Sandbox Gone;
        return Gone.Faults.Port();
    }();
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        int Exit;
        std::string Said;
        // -1 means that the number of requests is not checked, for the cases that do not ask the
        // fault server or, like the redirect loop, ask it several times.
        int Requests = -1; // at the fault server, where it is asked
    };
    const std::string Refused = "http://127.0.0.1:" + std::to_string(Closed) + "/a";
    // Five tries two seconds apart would be made for an error worth another try: each of
    // these ends at its first answer.
    const std::vector<std::string> Tries = {"--tries", "5", "--retry-wait", "2"};
    // Puts the retry options in front of a case's own arguments. The list is taken by value, so
    // the case's arguments are completed in the copy.
    auto With = [&](std::vector<std::string> Args) {
        Args.insert(Args.begin(), Tries.begin(), Tries.end());
        return Args;
    };
    const std::vector<Case> Cases = {
        {"404", With({Faults.Url("/status/404")}), 8, "failed: 404 Not Found", 1},
        {"410", With({Faults.Url("/status/410")}), 8, "failed: 410 Gone", 1},
        {"401 without credentials", With({Faults.Url("/status/401")}), 6,
         "failed: 401 Unauthorized", 1},
        {"a redirect loop", With({Faults.Url("/status/302?to=self")}), 7,
         "failed: Too many redirects"},
        {"a refused connection", With({Refused}), 4, "failed: Connection refused: 127.0.0.1"},
        {"an unknown host", With({"http://no-such-host.invalid/a"}), 4,
         "failed: Could not resolve host: no-such-host.invalid"},
        {"a certificate of an authority not trusted",
         With({"https://127.0.0.1:" + std::to_string(Nginx->HttpsPort()) + "/files/a.bin"}), 5,
         "failed: The server's certificate is not trusted (unable to get local issuer "
         "certificate): use --cacert FILE, or -k to accept any"},
        {"an FTP 550", With({Ftp->Url("/no-such-file.bin")}), 8, "failed: 550 "},
        {"a folder that is a file", With({"-o", "a.bin/inside", NginxUrl("/files/a.bin")}), 3,
         "failed: Cannot open the folder: a.bin/: Not a directory"},
    };
    // The folder that is a file.
    std::ofstream(At("a.bin")) << "a file";
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The fault server is shared by the cases of this table, so the requests of one case are
        // the difference from this number.
        const int Before = Faults.RequestCount();
        const auto Began = std::chrono::steady_clock::now();
        const QngetResult R = Run(C.Args);
        // The first pause alone would last two seconds, so a run that tried again even once goes
        // over this limit.
        EXPECT_LT(std::chrono::steady_clock::now() - Began,
                  std::chrono::seconds(2)); // no retry pause
        EXPECT_EQ(R.Exit, C.Exit) << R.Err;
        EXPECT_THAT(R.Err, HasSubstr(C.Said));
        // No client error number in plain output.
        EXPECT_THAT(R.Err, Not(HasSubstr("code")));
        // Looks for any five-digit number that begins with 12, the form of the code that -v prints
        // below, so that none of them gets into the plain message.
        EXPECT_THAT(R.Err, Not(::testing::ContainsRegex("12[0-9][0-9][0-9]")));
        if (C.Requests >= 0) EXPECT_EQ(Faults.RequestCount() - Before, C.Requests);
    }
    // -v adds the engine's own text and code.
    const QngetResult Verbose = Run({"-v", "--tries", "1", Refused});
    EXPECT_THAT(Verbose.Err, HasSubstr("Connection refused: 127.0.0.1 ["));
    EXPECT_THAT(Verbose.Err, HasSubstr("code 12029]"));
}

TEST_F(QngetTest, AFailureWorthAnotherTryIsTriedWithGrowingPausesTold) {
    // The server's log shows the pauses; -v tells each retry as it comes.
    const QngetResult R =
        Run({"-v", "--tries", "3", "--retry-wait", "0.3", Faults.Url("/status/503")});
    EXPECT_EQ(R.Exit, 8);
    EXPECT_THAT(R.Err, HasSubstr("503 Service Unavailable; try 2 of 3 in 0.3 s"));
    EXPECT_THAT(R.Err, HasSubstr("503 Service Unavailable; try 3 of 3 in 0.6 s"));
    const auto Times = Faults.RequestTimes();
    ASSERT_EQ(Times.size(), 3u);
    // 270 ms are 90 percent of the 0.3 s announced, and 540 ms are 90 percent of 0.6 s. There is
    // no upper bound, as a busy machine may take longer.
    EXPECT_GE(Times[1] - Times[0], std::chrono::milliseconds(270));
    EXPECT_GE(Times[2] - Times[1], std::chrono::milliseconds(540));

    // A Retry-After of the server sets the pause.
    const int Before = Faults.RequestCount();
    const QngetResult After =
        Run({"-v", "--tries", "2", "--retry-wait", "0.1", Faults.Url("/status/429?retry-after=1")});
    EXPECT_EQ(After.Exit, 8);
    // The server's one second is longer than the 0.1 s of --retry-wait and replaces it, both in
    // the message and in the time that passes.
    EXPECT_THAT(After.Err, HasSubstr("429 Too Many Requests; try 2 of 2 in 1 s"));
    const auto Later = Faults.RequestTimes();
    // The server has kept the three requests of the first run, so Before is 3 and this run's two
    // are at indexes 3 and 4. Later[Before] is the first of them and back() the second.
    ASSERT_EQ(Later.size(), static_cast<size_t>(Before) + 2);
    EXPECT_GE(Later.back() - Later[Before], std::chrono::milliseconds(900));
}

// qnget in a mount namespace of its own, prepared by Setup (a shell command); false when the
// machine allows no namespace.
bool RunInOwnNamespace(const std::string& Folder, const std::string& Setup,
                       const std::vector<std::string>& Args, QngetResult& Result) {
    // Tries the namespace with a command that does nothing, so that a machine that forbids it is
    // told apart from a qnget that fails. Result is left untouched in that case.
    if (std::system("unshare -m true 2>/dev/null") != 0) return false;
    QngetCall Call;
    Call.Folder = Folder;
    Call.Args = Args;
    // Setup runs inside the new namespace, so its mounts are not seen by the rest of the machine
    // and vanish with the run. "exec" lets qnget take the shell's place, and its exit code is the
    // one that comes back. If Setup fails, qnget does not start and Setup's code is returned.
    Call.Wrapper = {"unshare", "-m", "sh", "-c", Setup + " && exec \"$@\"", "sh"};
    Result = RunQnget(Call);
    return true;
}

TEST_F(QngetTest, AFullDiskAndAResolverWithoutAnswerAreToldAsSuch) {
    // A disk with 64 KiB for a file of 3 MiB: a local file error, with the file's name.
    fs::create_directories(At("full"));
    QngetResult Full;
    if (!RunInOwnNamespace(Dir.Path(), "mount -t tmpfs -o size=64k qn-full " + At("full"),
                           {"-d", "full", NginxUrl("/files/big.bin")}, Full))
        GTEST_SKIP() << "no mount namespace of our own here";
    // The file is 48 times the size of the disk, so writing has to fail part-way. The code is the
    // one for local file errors, as for the folder that is a file, and not one of the network.
    EXPECT_EQ(Full.Exit, 3) << Full.Err;
    EXPECT_THAT(Full.Err, HasSubstr("failed: No space left on device: "));
    EXPECT_THAT(Full.Err, HasSubstr("big.bin"));

    // A resolver that does not answer is a failure for now: tried again, told as such.
    Dir.Write("resolv.conf", "nameserver 127.0.0.1\n");
    QngetResult Dns;
    // ASSERT_TRUE and not a skip: the call above has already shown that a namespace can be made
    // here.
    ASSERT_TRUE(RunInOwnNamespace(
        Dir.Path(), "mount --bind " + At("resolv.conf") + " /etc/resolv.conf",
        {"-v", "--tries", "2", "--retry-wait", "0.1", "http://qn-temporary.example/a"}, Dns));
    // Contrast this with "no-such-host.invalid" in the table of failures: there the answer is
    // final and no second try is made, here the lookup itself failed for the moment and the retry
    // is announced.
    EXPECT_EQ(Dns.Exit, 4) << Dns.Err;
    EXPECT_THAT(Dns.Err, HasSubstr("Could not resolve host: qn-temporary.example (Temporary "
                                   "failure in name resolution); try 2 of 2"));
}

TEST_F(QngetTest, AStopOffersToContinueOnlyWhatCanBeContinued) {
    struct Case {
        const char* Path;
        bool Offered;
    };
    for (const Case& C : {Case{"/size/2000000?rate=200000", true},
                          // Without ranges a download begins again: nothing is kept.
                          Case{"/no-ranges/2000000?rate=200000", false}}) {
        SCOPED_TRACE(C.Path);
        QngetCall Call;
        Call.Folder = Dir.Path();
        Call.Args = {Faults.Url(C.Path)};
        // At the rate in the URL the download is still under way after one second, so the signal
        // meets a run with some of the bytes stored.
        Call.SignalAfterMs = 1000;
        Call.Signal = SIGINT;
        const QngetResult R = RunQnget(Call);
        // 128 + 2, the number of SIGINT.
        EXPECT_EQ(R.Exit, 130) << R.Err;
        EXPECT_THAT(R.Err, HasSubstr(": stopped"));
        // Compares two truth values, so the hint must be there where it is offered and must be
        // missing where it is not.
        EXPECT_EQ(R.Err.find("run again with -c") != std::string::npos, C.Offered) << R.Err;
    }
}

TEST_F(QngetTest, ExitCodesOfMixedRuns) {
    // One at a time, so that the first failure is the first URL's.
    const QngetResult R =
        Run({"--tries", "1", "-j", "1", Faults.Url("/size/100"), Faults.Url("/status/404"),
             Faults.Url("/status/500"), "http://no-such-host.invalid/a"});
    // Three URLs fail, with 404, 500 and an unknown host. The code is that of the first failure,
    // 8, and not the 4 of the last one. The run below has the unknown host first and ends with 4.
    EXPECT_EQ(R.Exit, 8);
    EXPECT_THAT(R.Err, HasSubstr("/status/404: failed: 404 Not Found"));
    EXPECT_THAT(R.Err, HasSubstr("/status/500: failed: 500 Internal Server Error"));
    EXPECT_THAT(R.Err, HasSubstr("no-such-host.invalid/a: failed"));
    EXPECT_THAT(R.Err, HasSubstr("1 file(s)"));
    EXPECT_THAT(R.Err, HasSubstr("3 failed"));
    // Failed downloads leave no files behind, and they do not stop the ones after them in the
    // list.
    EXPECT_THAT(FilesIn(Dir.Path()), ::testing::ElementsAre("100"));
    const QngetResult Other = Run(
        {"--tries", "1", "-j", "1", "http://no-such-host.invalid/a", Faults.Url("/status/404")});
    EXPECT_EQ(Other.Exit, 4);
}

TEST_F(QngetTest, BadCommandLinesWriteNothing) {
    const std::string Url = Faults.Url("/size/100");
    // Some of these are well formed and fail for another reason: the md5 value has its 32 digits,
    // but one digest cannot hold for two URLs, just as one name of -o cannot. The empty list is a
    // run without any URL.
    for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
             {"--bogus", Url},
             {"-x", "0", Url},
             {"-x", "abc", Url},
             {"--timeout", "x", Url},
             {"-o", "a", Url, Url},
             {"mailto:a@b.c"},
             {"file:///etc/passwd"},
             {"http://"},
             {"http://127.0.0.1:99999/"},
             {"http://exa mple.com/"},
             {"--ignore-cert=foo", Url},
             {},
             {"-i", "missing.txt"},
             {"--cert", "missing.pem", Url},
             {"-u", "alice", Url}, // no terminal to ask for the password on
             {"--checksum", "sha-256=abc", Url},
             {"--checksum", "crc=00", Url},
             {"--checksum", "md5=" + std::string(32, 'a'), Url, Url},
             {"--cacert", "missing.pem", Url},
             {"--limit-rate", "fast", Url},
             {"--load-cookies", "missing.txt", Url},
         }) {
        SCOPED_TRACE(::testing::PrintToString(Args));
        const QngetResult R = Run(Args);
        // 2 is the code for the command line itself. The empty folder checked below shows that the
        // refusal came before any file was made.
        EXPECT_EQ(R.Exit, 2);
        EXPECT_THAT(R.Err, HasSubstr("qnget: "));
        EXPECT_EQ(R.Out, "");
        EXPECT_TRUE(FilesIn(Dir.Path()).empty());
    }
    // Checked once after all the command lines: none of them may have reached the server, not even
    // those that hold a good URL.
    EXPECT_EQ(Faults.RequestCount(), 0);
}

// Collects the output of three runs and afterwards searches it, and every file they left, for the
// password. The runs use -v because it writes the most.
TEST_F(QngetTest, APasswordIsWrittenNowhere) {
    const std::string Secret = "wonder land";
    std::vector<QngetResult> Results;
    // Given with -u, complete, then in the URL, then stopped half-way with its partial files.
    Results.push_back(Run({"-v", "-u", "alice:" + Secret, Faults.Url("/auth-basic/20000")}));
    EXPECT_EQ(Results.back().Exit, 0) << Results.back().Err;
    std::string InUrl = Faults.Url("/auth-basic/20001");
    InUrl.insert(InUrl.find("://") + 3, "alice:wonder%20land@");
    Results.push_back(Run({"-v", "-d", "url", InUrl}));
    EXPECT_EQ(Results.back().Exit, 0) << Results.back().Err;
    QngetCall Stopped;
    Stopped.Folder = Dir.Path();
    Stopped.Args = {"-v",
                    "-c",
                    "-d",
                    "stopped",
                    "-u",
                    "alice:" + Secret,
                    Faults.Url("/auth-basic/2000000?rate=100000")};
    Stopped.SignalAfterMs = 1500;
    Stopped.Signal = SIGTERM;
    Results.push_back(RunQnget(Stopped));
    // 128 + 15, the number of SIGTERM.
    EXPECT_EQ(Results.back().Exit, 143) << Results.back().Err;
    EXPECT_THAT(Results.back().Err, HasSubstr("stopped"));
    // The stopped run has to leave something, or the search below would not cover the files of an
    // unfinished download.
    EXPECT_FALSE(FilesIn(Dir / "stopped").empty());

    // The password is searched for in each of these spellings, since it could be written out in
    // another form than the one it was typed in.
    const std::vector<std::string> Forms = {Secret, "wonder%20land", "wonder+land",
                                            "YWxpY2U6d29uZGVyIGxhbmQ="};
    for (const QngetResult& R : Results)
        for (const std::string& Form : Forms) {
            EXPECT_THAT(R.Out, Not(HasSubstr(Form)));
            EXPECT_THAT(R.Err, Not(HasSubstr(Form)));
        }
    int Files = 0;
    for (const auto& Entry : fs::recursive_directory_iterator(Dir.Path())) {
        if (!Entry.is_regular_file()) continue;
        ++Files;
        const std::string Bytes = ReadWholeFile(Entry.path().string());
        for (const std::string& Form : Forms)
            EXPECT_EQ(Bytes.find(Form), std::string::npos) << Entry.path() << " holds " << Form;
    }
    // Two complete downloads and at least one file of the stopped run. It guards against a search
    // that passed because there was nothing to search.
    EXPECT_GE(Files, 3);
}

// A small site for grabs: pages three levels deep, an image, a data file, a sound, a text, a
// frame from another host name of the same server, and a folder's page.
class QngetGrabTest : public QngetTest {
protected:
    // Hides the base's function of the same name, so it has to call it: Nginx is made there, and
    // the next line uses it.
    static void SetUpTestSuite() {
        QngetTest::SetUpTestSuite();
        const std::string Other = "http://localhost:" + std::to_string(Nginx->HttpPort());
        Nginx->AddText("/gs/index.html",
                       "<html><body>\n<iframe src=\"" + Other +
                           "/gs/side.html\"></iframe>\n"
                           "<a href=\"a.html\">A</a> <a href=\"sub/\">Sub</a>\n"
                           "<img src=\"img/logo.gif\"> <a href=\"data/f.bin\">Data</a>\n"
                           "<a href=\"media/clip.ogg\">Sound</a> <a href=\"notes.txt\">Notes</a>\n"
                           "</body></html>\n");
        Nginx->AddText("/gs/side.html", "<html><body>side</body></html>\n");
        Nginx->AddText("/gs/a.html", "<html><body><a href=\"deep/b.html\">B</a></body></html>\n");
        Nginx->AddText("/gs/sub/index.html", "<html><body>sub</body></html>\n");
        Nginx->AddText("/gs/deep/b.html", "<html><body><a href=\"c.html\">C</a></body></html>\n");
        Nginx->AddText("/gs/deep/c.html", "<html><body>c</body></html>\n");
        Nginx->AddText("/gs/img/logo.gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;");
        Nginx->AddFile("/gs/data/f.bin", 5000);
        Nginx->AddText("/gs/media/clip.ogg", "OggS sound");
        Nginx->AddText("/gs/notes.txt", "notes\n");
        Nginx->AddText("/gs2/index.html", "<html><body><a href=\"../gs/a.html\">A</a> "
                                          "<a href=\"missing.html\">Gone</a></body></html>\n");
    }
    // The files of the grab below "m/gs/".
    static std::vector<std::string> Site(std::vector<std::string> Names) {
        // Sorted after the prefix is added, because the result is compared as a whole with the
        // list from FilesIn, where the order counts.
        for (std::string& Name : Names) Name = "m/gs/" + Name;
        std::sort(Names.begin(), Names.end());
        return Names;
    }
};

// Each case grabs the same root into a folder of its own and compares the complete list of saved
// files, so a file too many fails as surely as one missing. LevelOne is what one link from the
// root gives; deep/b.html is two links away and deep/c.html three, so those two appear only in the
// cases that go deeper.
TEST_F(QngetGrabTest, EveryGrabOptionFetchesWhatItSays) {
    const std::string Root = NginxUrl("/gs/");
    const std::vector<std::string> LevelOne = {"index.htm", "a.html", "sub/index.htm"};
    auto With = [&](std::vector<std::string> More) {
        More.insert(More.end(), LevelOne.begin(), LevelOne.end());
        return Site(More);
    };
    const std::vector<std::string> AllPages = With({"deep/b.html", "deep/c.html"});
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        std::vector<std::string> Files;
    } Cases[] = {
        {"--grab=0: the page alone", {"--grab=0"}, Site({"index.htm"})},
        {"--grab=1: pages one link away", {"--grab=1"}, With({})},
        {"--grab: five levels, pages only", {"--grab"}, AllPages},
        {"--grab=inf", {"--grab=inf"}, AllPages},
        {"--grab-images", {"--grab=1", "--grab-images"}, With({"img/logo.gif"})},
        {"--grab-data", {"--grab=1", "--grab-data"}, With({"data/f.bin"})},
        {"--grab-media", {"--grab=1", "--grab-media"}, With({"media/clip.ogg"})},
        {"--grab-all",
         {"--grab=1", "--grab-all"},
         With({"img/logo.gif", "data/f.bin", "media/clip.ogg", "notes.txt"})},
        {"--grab-frames",
         {"--grab=1", "--grab-frames"},
         [&] {
             // The framed page comes from another host name and is stored below a folder named
             // after it, "m/localhost/", while the root's own host gets no such folder. Site()
             // would put the wrong prefix on it, so it is added here and the list sorted again.
             std::vector<std::string> Files = With({});
             Files.push_back("m/localhost/gs/side.html");
             std::sort(Files.begin(), Files.end());
             return Files;
         }()},
        {"--make-browsable", {"--grab=1", "--make-browsable"}, With({})},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TempFolder Folder("qn-qnget-grab");
        // The options that follow links, each alone: the page's image is a requisite otherwise.
        std::vector<std::string> Args = {"--no-grab-requisites"};
        // The case's own options go between the common one and the target, so Case.Args.back() is
        // still the option under test when the page is checked below.
        Args.insert(Args.end(), Case.Args.begin(), Case.Args.end());
        Args.insert(Args.end(), {"-d", "m", Root});
        const QngetResult R = RunQnget(Folder.Path(), Args);
        EXPECT_EQ(R.Exit, 0) << R.Err;
        EXPECT_EQ(FilesIn(Folder.Path()), Case.Files) << R.Err;
        // The same lines as downloads, one pair for each file.
        EXPECT_THAT(R.Err, HasSubstr("index.htm: downloading " + Root));
        EXPECT_THAT(R.Err, HasSubstr("index.htm: saved"));
        const std::string Index = ReadWholeFile(Folder / "m/gs/index.htm");
        if (Case.Args.back() == "--make-browsable") {
            // A link to a fetched folder page leads to its local file, the rest to the site.
            EXPECT_THAT(Index, HasSubstr("href=\"sub/index.htm\""));
            EXPECT_THAT(Index, HasSubstr("href=\"a.html\""));
            // The image was not fetched in this case, so its link is made a full URL to the
            // server; left relative, it would point at a file that is not in the copy.
            EXPECT_THAT(Index, HasSubstr("src=\"" + Root + "img/logo.gif\""));
        } else {
            // Without --make-browsable the page has to be saved byte for byte as the server holds
            // it, whatever else was fetched. Only its name differs, "index.htm" for "index.html".
            EXPECT_EQ(Index, ReadWholeFile(Nginx->Root() + "/gs/index.html"));
        }
    }
}

TEST_F(QngetGrabTest, AGrabBrowsableOfflineKeepsItsStyle) {
    // A new user's first grab: the style sheet and what it names come with the page and are
    // linked locally, without asking for images.
    Nginx->AddText("/gr/index.html",
                   "<html><head><link rel=stylesheet href=style.css></head>\n"
                   "<body><img src=\"img/logo.gif\"><a href=\"b.html\">B</a></body></html>\n");
    // The image is named from the root of the host, a path that leads nowhere in a local copy. It
    // is also named by the style sheet and not by the page, so it is found only if the style sheet
    // itself is read.
    Nginx->AddText("/gr/style.css", "body { background: url(\"/gr/img/bg.gif\") }\n");
    Nginx->AddText("/gr/b.html", "<html><body>b</body></html>\n");
    for (const char* Image : {"/gr/img/logo.gif", "/gr/img/bg.gif"})
        Nginx->AddText(Image, "GIF89a\x01\x00\x01\x00\x00\x00\x00;");
    const std::string Root = NginxUrl("/gr/");
    const QngetResult R = Run({"--grab=1", "--make-browsable", "-d", "on", Root});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_EQ(FilesIn(Dir / "on"), (std::vector<std::string>{"gr/b.html", "gr/img/bg.gif",
                                                            "gr/img/logo.gif", "gr/index.htm",
                                                            "gr/style.css"}));
    // The page comes out unchanged, since its links were relative already and each of their
    // targets was saved at the matching place.
    EXPECT_EQ(ReadWholeFile(Dir / "on/gr/index.htm"),
              "<html><head><link rel=stylesheet href=style.css></head>\n"
              "<body><img src=\"img/logo.gif\"><a href=\"b.html\">B</a></body></html>\n");
    // "/gr/img/bg.gif" has become "img/bg.gif", relative to the folder of the style sheet that
    // names it.
    EXPECT_EQ(ReadWholeFile(Dir / "on/gr/style.css"), "body { background: url(\"img/bg.gif\") }\n");
    EXPECT_THAT(R.Err, HasSubstr("style.css: saved"));

    const QngetResult Off =
        Run({"--grab=1", "--make-browsable", "--no-grab-requisites", "-d", "off", Root});
    EXPECT_EQ(Off.Exit, 0) << Off.Err;
    // The same grab without requisites: the linked page still comes, the style sheet and both
    // images do not.
    EXPECT_EQ(FilesIn(Dir / "off"), (std::vector<std::string>{"gr/b.html", "gr/index.htm"}));
    EXPECT_THAT(ReadWholeFile(Dir / "off/gr/index.htm"),
                HasSubstr("<img src=\"" + Root + "img/logo.gif\">"));
}

// The first grab keeps the rules and the second sets them aside. The robots.txt written here stays
// on the shared server for the rest of the suite, which is why its rules name only paths below
// "/pol/v2/".
TEST_F(QngetGrabTest, AGrabObeysRobotsTxtAndStaysBelowItsFolder) {
    // The group naming qnget is ours, not everyone's.
    Nginx->AddText("/robots.txt", "User-agent: *\nDisallow: /pol/v2/all-but-qnget/\n\n"
                                  "User-agent: qnget\nDisallow: /pol/v2/no/\n");
    Nginx->AddText("/pol/v2/index.html",
                   "<html><body><a href=\"a.html\">A</a> <a href=\"no/x.html\">X</a>\n"
                   "<a href=\"all-but-qnget/y.html\">Y</a> <a href=\"../v1/old.html\">Old</a>\n"
                   "</body></html>\n");
    // All four pages exist on the server, so one that is missing from a copy was left out by a
    // rule and not lost to a 404.
    for (const char* Page :
         {"/pol/v2/a.html", "/pol/v2/no/x.html", "/pol/v2/all-but-qnget/y.html", "/pol/v1/old.html"})
        Nginx->AddText(Page, "<html><body>page</body></html>\n");
    const std::string Root = NginxUrl("/pol/v2/");
    const QngetResult Polite = Run({"--grab=inf", "-d", "polite", Root});
    EXPECT_EQ(Polite.Exit, 0) << Polite.Err;
    // "no/x.html" is barred by the group for qnget and "v1/old.html" lies above the root's folder.
    // "all-but-qnget/y.html" is fetched: where a group names the program, the rules of "*" do not
    // count for it.
    EXPECT_EQ(FilesIn(Dir / "polite"),
              (std::vector<std::string>{"pol/v2/a.html", "pol/v2/all-but-qnget/y.html",
                                        "pol/v2/index.htm"}));
    const QngetResult Bold =
        Run({"--grab=inf", "--no-robots", "--parent", "--wait", "0.05", "-d", "bold", Root});
    EXPECT_EQ(Bold.Exit, 0) << Bold.Err;
    // Now both pages left out before are there: "no/x.html" because of --no-robots, "v1/old.html"
    // because of --parent.
    EXPECT_EQ(FilesIn(Dir / "bold"),
              (std::vector<std::string>{"pol/v1/old.html", "pol/v2/a.html",
                                        "pol/v2/all-but-qnget/y.html", "pol/v2/index.htm",
                                        "pol/v2/no/x.html"}));
    // Said in the help, with why a grab's folder pages are "index.htm".
    const QngetResult Help = Run({"--help"});
    for (const char* Text : {"--no-parent", "--no-robots", "--wait", "robots.txt",
                             "not \"index.html\" as for a single download"})
        EXPECT_THAT(Help.Out, HasSubstr(Text));
}

TEST_F(QngetGrabTest, AFailedLinkFailsTheRunButNotTheGrab) {
    // "../gs/a.html" is above the root's folder: --parent lets the grab have it.
    const QngetResult R = Run({"--grab=1", "--parent", "--tries", "1", NginxUrl("/gs2/")});
    EXPECT_EQ(R.Exit, 8);
    EXPECT_THAT(R.Err, HasSubstr("missing.html: failed: 404 Not Found"));
    // The good link was saved although the other one failed. Its own link to "deep/b.html" is two
    // steps from the root, beyond --grab=1, and is not followed.
    EXPECT_THAT(FilesIn(Dir.Path()), ::testing::ElementsAre("gs/a.html", "gs2/index.htm"));

    // Several roots are grabbed one after the other; a root that fails is the run's failure.
    const QngetResult Two = Run({"--grab=0", "--tries", "1", "-d", "two", NginxUrl("/gs/sub/"),
                                 NginxUrl("/gs/deep/b.html"), NginxUrl("/gs/none/")});
    EXPECT_EQ(Two.Exit, 8);
    // The two roots before the failing one are saved in full. "sub/" is a folder and gives
    // "index.htm"; "b.html" keeps its name, and with --grab=0 its link is not followed.
    EXPECT_THAT(FilesIn(Dir / "two"), ::testing::ElementsAre("gs/deep/b.html", "gs/sub/index.htm"));
}

// An FTP folder with names a listing has to carry: blanks, a folder that matches a wildcard, a
// file that does not, and a name with a control character, which no download may take.
class QngetFtpTest : public QngetTest {
protected:
    static void SetUpTestSuite() {
        QngetTest::SetUpTestSuite();
        if (!Ftp) Ftp = std::make_unique<FtpServer>();
        // Against "*.txt", the entries test one thing each: a blank in the name, a plain match, a
        // name that does not match, a folder that does, and a name with a control character.
        Ftp->AddFile("/w/a b.txt", 1000);
        Ftp->AddFile("/w/c.txt", 2000);
        Ftp->AddFile("/w/skip.bin", 3000);
        Ftp->AddFile("/w/dir.txt/inner.txt", 10);
        std::ofstream(Ftp->Root() + "/w/bad\x01name.txt") << "x";
        // A date the listing has to show as it is, in local time.
        struct utimbuf Times {};
        // Set after the file has been written, because writing gives it the current date. A fixed
        // old date lets a listing that shows the time of the run be noticed.
        Times.actime = Times.modtime = 1700000000;
        ::utime((Ftp->Root() + "/w/c.txt").c_str(), &Times);
    }
};

// A file's date as --list shows it.
std::string FileDate(const std::string& Path) {
    // Turns the file's own date into local time, so the expected text follows the time zone of the
    // machine the test runs on. The form takes 19 characters, well within the buffer.
    const time_t Stamp = ModifiedAt(Path);
    tm Local{};
    localtime_r(&Stamp, &Local);
    char Date[32];
    std::strftime(Date, sizeof Date, "%Y-%m-%dT%H:%M:%S", &Local);
    return Date;
}

TEST_F(QngetFtpTest, ListPrintsTheFoldersEntries) {
    const QngetResult R = Run({"--list", Ftp->Url("/w/")});
    ASSERT_EQ(R.Exit, 0) << R.Err;
    std::set<std::string> Lines;
    std::istringstream In(R.Out);
    for (std::string Line; std::getline(In, Line);) Lines.insert(Line);
    EXPECT_TRUE(Lines.count("- 2000 " + FileDate(Ftp->Root() + "/w/c.txt") + " c.txt")) << R.Out;
    // One line is type, size, date and name, split by single blanks, with "-" where there is no
    // date. The name comes last and may hold blanks itself.
    const std::regex Form(
        R"([-dl] [0-9]+ (-|[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}) .+)");
    std::set<std::string> Names;
    for (const std::string& Line : Lines) {
        EXPECT_TRUE(std::regex_match(Line, Form)) << Line;
        // Skips the size and the date and keeps the rest. In "- 1000 2025-01-01T00:00:00 a b.txt"
        // the size begins at 2, the blank after it is at 6, the one after the date at 26, and the
        // name from 27 on is "a b.txt" with its own blank intact.
        Names.insert(Line.substr(Line.find(' ', Line.find(' ', 2) + 1) + 1));
        if (Line.ends_with(" a b.txt")) EXPECT_EQ(Line.substr(0, 7), "- 1000 ");
        if (Line.ends_with(" dir.txt")) EXPECT_EQ(Line[0], 'd');
    }
    // The control character is printed as the four characters \x01, so that a name sent by a
    // server cannot act on the user's terminal.
    EXPECT_EQ(Names, (std::set<std::string>{"a b.txt", "bad\\x01name.txt", "c.txt", "dir.txt",
                                            "skip.bin"}));
    EXPECT_TRUE(FilesIn(Dir.Path()).empty());

    const QngetResult Missing = Run({"--list", "--tries", "1", Ftp->Url("/no-such-folder/")});
    EXPECT_EQ(Missing.Exit, 8);
    // The "5" is the first digit of the server's reply, checked alone so that the test does not
    // hang on the exact code or its wording.
    EXPECT_THAT(Missing.Err, HasSubstr("/no-such-folder/: cannot list the folder: 5"));
    // The folder needs an entry to exist, and a hidden one also shows that such names are listed
    // and that a size of 0 is printed as a number.
    Ftp->AddFile("/empty/.keep", 0);
    const QngetResult Empty = Run({"--list", Ftp->Url("/empty/")});
    EXPECT_EQ(Empty.Exit, 0) << Empty.Err;
    EXPECT_EQ(Empty.Out, "- 0 " + FileDate(Ftp->Root() + "/empty/.keep") + " .keep\n");
    const QngetResult Refused = Run({"--list", "ftp://127.0.0.1:1/"});
    EXPECT_EQ(Refused.Exit, 4);
    EXPECT_THAT(Refused.Err,
                HasSubstr("qnget: ftp://127.0.0.1:1/: cannot list the folder: Connection refused"));
}

// The folder is made on the disk and its entries are returned by name, so each line qnget prints
// can be compared with the type and size of what was really made.
TEST_F(QngetFtpTest, ListReadsTheListLinesOfAServerWithoutMlsd) {
    VsftpdServer Server;
    const auto Made = MakeListingFolder(Server.Root() + "/list");
    // The server has no chroot: the URL's path is taken from the file system's root, as the
    // downloads take it.
    const QngetResult R = Run(
        {"--list", "ftp://127.0.0.1:" + std::to_string(Server.Port()) + Server.Root() + "/list/"});
    ASSERT_EQ(R.Exit, 0) << R.Err;
    std::map<std::string, std::string> Listed;
    std::istringstream In(R.Out);
    for (std::string Line; std::getline(In, Line);)
        Listed[Line.substr(Line.find(' ', Line.find(' ', 2) + 1) + 1)] = Line;
    // The same number of entries here, and each made name found in the loop below, together mean
    // that the two sets of names are equal.
    ASSERT_EQ(Listed.size(), Made.size()) << R.Out;
    for (const auto& [Name, Entry] : Made) {
        SCOPED_TRACE(Name);
        ASSERT_TRUE(Listed.count(Name)) << R.Out;
        EXPECT_EQ(Listed[Name][0], Entry.Type);
        // Sizes are compared for plain files alone. The size is the text from index 2 up to the
        // next blank, hence the "- 2" in the length.
        if (Entry.Type == '-')
            EXPECT_EQ(Listed[Name].substr(2, Listed[Name].find(' ', 2) - 2),
                      std::to_string(Entry.Size));
    }
}

TEST_F(QngetFtpTest, AWildcardDownloadsTheMatchingPlainFiles) {
    // The FTP server is shared with the other tests of the suite, and its log goes on growing, so
    // only what comes after this point belongs to the run.
    const size_t LogBefore = Ftp->Log().size();
    const QngetResult R = Run({"-d", "got", Ftp->Url("/w/*.txt")});
    EXPECT_EQ(R.Exit, 0) << R.Err;
    // Passive transfers only, as --list makes them.
    const std::string Log = Ftp->Log().substr(LogBefore);
    EXPECT_NE(Log.find("<- RETR /w/c.txt"), std::string::npos);
    // EPRT and PORT are the commands of active transfers, in which the server connects back to the
    // client; neither may occur.
    EXPECT_EQ(Log.find("<- EPRT"), std::string::npos);
    EXPECT_EQ(Log.find("<- PORT"), std::string::npos);
    // "dir.txt" matches the pattern too but is a folder, so it is not downloaded and neither is
    // the file in it.
    EXPECT_THAT(FilesIn(Dir / "got"), ::testing::ElementsAre("a b.txt", "c.txt"));
    EXPECT_TRUE(HoldsContent(At("got/a b.txt"), 1000));
    EXPECT_TRUE(HoldsContent(At("got/c.txt"), 2000));
    // A matching name that cannot be used is reported and does not fail the run, which ended with
    // 0 above.
    EXPECT_THAT(R.Err, HasSubstr("left out \"bad\\x01name.txt\""));
    EXPECT_THAT(R.Err, HasSubstr("2 file(s)"));

    // "?" stands for one character; each match is a download as any other (-c here).
    const QngetResult One = Run({"-c", "-d", "one", Ftp->Url("/w/?.txt")});
    EXPECT_EQ(One.Exit, 0) << One.Err;
    // "c.txt" has one character before ".txt". "a b.txt" has three and is not taken.
    EXPECT_THAT(FilesIn(Dir / "one"), ::testing::ElementsAre("c.txt"));

    const QngetResult None = Run({"-d", "none", Ftp->Url("/w/*.none")});
    // A pattern without a match is a failure of its own, unlike an empty folder with --list, which
    // ends with 0.
    EXPECT_EQ(None.Exit, 1);
    EXPECT_THAT(None.Err, HasSubstr("/w/*.none: no file matches"));
    // The folder of -d may or may not have been made by then; what counts is that no file is in
    // it.
    EXPECT_FALSE(fs::exists(Dir / "none") && !FilesIn(Dir / "none").empty());
}

} // namespace
} // namespace qn::test
