// The HTTP exchange of workers through proxies, with compression, client certificates and
// credential rounds, and workers that keep their connection between attempts.

#include "engine/download_threader.h"

#include "tests/servers/content.h"
#include "tests/servers/fault_server.h"
#include "tests/servers/nginx_server.h"
#include "tests/servers/process.h"
#include "tests/servers/proxy_server.h"

#include <gmock/gmock.h>

#include <memory>

namespace qn::test {
namespace {

using ::testing::HasSubstr;

// One worker with the memory stream it downloads into. Stream is declared before Threader, so the
// worker is destroyed first and never outlives the stream it holds a pointer to. Settings are
// changed through Threader between construction and the call that runs it.
struct WorkerRun {
    TqnMemoryStream Stream;
    std::unique_ptr<TqnDownLoadThreader> Threader;
    explicit WorkerRun(const std::string& Url) {
        Threader = std::make_unique<TqnDownLoadThreader>(Url, false, &Stream);
        // With a single attempt a refusal becomes the final status at once. A test that needs
        // retries raises the count before it starts the run.
        Threader->TryCount = 1;
        Threader->ReconnectAfter = 100;
    }
    // Runs the worker to its end and returns its final status. Because it waits for the thread,
    // callers may read Stream, LastError and their own captured variables afterwards without a
    // lock.
    TqnProcessStatus operator()() {
        Threader->Start();
        Threader->WaitFor();
        return Threader->Status();
    }
    // The explicit size keeps zero bytes in the content, where a plain C string would stop at the
    // first one.
    std::string Body() {
        return std::string(reinterpret_cast<const char*>(Stream.Memory()), Stream.Size());
    }
};

class WorkerExchangeTest : public ::testing::Test {
protected:
    // The web server is started once and shared by the tests of this suite, so a test must not
    // change what it serves.
    static void SetUpTestSuite() {
        Nginx = std::make_unique<NginxServer>();
        Nginx->AddFile("/files/data.bin", 100000);
        // One letter repeated 30000 times shrinks under gzip, which the compression test relies on
        // when it expects fewer bytes than that.
        Nginx->AddText("/files/words.txt", std::string(30000, 'w'));
    }
    static void TearDownTestSuite() { Nginx.reset(); }
    static std::unique_ptr<NginxServer> Nginx;
};
std::unique_ptr<NginxServer> WorkerExchangeTest::Nginx;

TEST_F(WorkerExchangeTest, ProxiesByTextWithPreAuthorizationAndAfterA407) {
    ProxyServer Open;
    ProxyServer Guarded(ProxyServer::DefaultUser, ProxyServer::DefaultPassword);
    struct Case {
        const char* Name;
        // A reference, because rows share a proxy and read its request log. The table must
        // therefore not outlive the two proxies declared above it.
        const ProxyServer& Proxy;
        std::string Server; // with or without its scheme
        TqnAuthorizationType Authorization;
        const char* Password;
        TqnProcessStatus Final;
    } Cases[] = {
        {"bare host", Open, "127.0.0.1", atAutoDetect, "", psSuccess},
        {"host with scheme", Open, "http://127.0.0.1", atAutoDetect, "", psSuccess},
        {"Basic up front", Guarded, "127.0.0.1", atBasic, ProxyServer::DefaultPassword, psSuccess},
        {"after a 407", Guarded, "127.0.0.1", atAutoDetect, ProxyServer::DefaultPassword,
         psSuccess},
        {"wrong password", Guarded, "127.0.0.1", atAutoDetect, "wrong", psFailed},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        WorkerRun R(Nginx->Url(NginxServer::Http, "/files/data.bin"));
        TqnHttpProxySettings* Proxy = R.Threader->HttpProxySettings();
        Proxy->SetServer(C.Server);
        Proxy->SetPort(C.Proxy.Port());
        Proxy->SetAuthorizationType(C.Authorization);
        // Rows without a password set no credentials at all, so the open proxy is used
        // anonymously.
        if (*C.Password) {
            Proxy->SetUserName(ProxyServer::DefaultUser);
            Proxy->SetPassword(C.Password);
        }
        // The proxies serve several rows and their logs keep growing. Only the difference from
        // this count proves that the present row's worker went through the proxy, not an earlier
        // one.
        const size_t Before = C.Proxy.Requests().size();
        EXPECT_EQ(R(), C.Final) << R.Threader->LastError();
        EXPECT_GT(C.Proxy.Requests().size(), Before) << "went through the proxy";
        if (C.Final == psSuccess) {
            EXPECT_EQ(R.Body(), MakeContent(100000));
        } else {
            // The proxy's refusal (tinyproxy answers it with 401) never becomes the file.
            EXPECT_EQ(R.Stream.Size(), 0);
            EXPECT_GE(R.Threader->LastErrorCode(), 400);
        }
    }
}

TEST_F(WorkerExchangeTest, HttpsGoesThroughTheProxyInATunnelWhateverFormItsNameHas) {
    ProxyServer Open;
    // SSL_CERT_FILE is where OpenSSL looks for its default CA file. It has to be set before the
    // workers start, or the certificate issued by the test's own CA would not verify.
    ScopedEnvironmentVariable Trust("SSL_CERT_FILE", Nginx->Certificates().CaFile());
    for (const char* Server : {"127.0.0.1", "http://127.0.0.1", "https://127.0.0.1"}) {
        SCOPED_TRACE(Server);
        WorkerRun R(Nginx->Url(NginxServer::Https, "/files/data.bin"));
        R.Threader->HttpProxySettings()->SetServer(Server);
        R.Threader->HttpProxySettings()->SetPort(Open.Port());
        const size_t Before = Open.Requests().size();
        EXPECT_EQ(R(), psSuccess) << R.Threader->LastError();
        EXPECT_EQ(R.Body(), MakeContent(100000));
        // An assertion that ends the test here, since the next line calls back() on the log, which
        // is undefined for an empty one.
        ASSERT_GT(Open.Requests().size(), Before) << "went through the proxy";
        // The proxy sees only a CONNECT with host and port, not the path of the file. A scheme in
        // the proxy's name, even https, does not change that.
        EXPECT_THAT(Open.Requests().back(), ::testing::StartsWith("CONNECT 127.0.0.1:"));
    }
}

TEST_F(WorkerExchangeTest, FourSendsAnsweredWithA407FailLikeAnyRefusal) {
    FaultServer Faults;
    // No proxy is named here: the server itself answers 407. The credentials let the worker try
    // its authorization rounds, which are separate from TryCount, still 1. Only the outcome is
    // checked: the code is kept and no body reaches the stream.
    WorkerRun R(Faults.Url("/status/407"));
    R.Threader->HttpProxySettings()->SetAuthorizationType(atAutoDetect);
    R.Threader->HttpProxySettings()->SetUserName("u");
    R.Threader->HttpProxySettings()->SetPassword("p");
    EXPECT_EQ(R(), psFailed);
    EXPECT_EQ(R.Threader->LastErrorCode(), 407);
    EXPECT_EQ(R.Stream.Size(), 0);
}

TEST_F(WorkerExchangeTest, CompressionIsAskedForAndTheBodyKeptAsSent) {
    WorkerRun R(Nginx->Url(NginxServer::Http, "/files/words.txt"));
    R.Threader->AllowCompression = true;
    // If this contrary line reached the server instead of the engine's own, the body would come
    // back plain and the gzip checks below would fail.
    R.Threader->RequestHeader()->Add("Accept-Encoding: identity"); // the engine's line wins
    ASSERT_EQ(R(), psSuccess) << R.Threader->LastError();
    EXPECT_TRUE(R.Threader->ResourceInfo()->Compressed());
    ASSERT_GE(R.Stream.Size(), 2);
    EXPECT_EQ(R.Body().substr(0, 2), "\x1f\x8b"); // gzip, decoded later by the engine
    EXPECT_LT(R.Stream.Size(), 30000);
}

TEST_F(WorkerExchangeTest, AClientCertificateComesFromTheHandler) {
    ScopedEnvironmentVariable Trust("SSL_CERT_FILE", Nginx->Certificates().CaFile());
    // The test keeps ownership and the handler hands out only the raw pointer, so this object has
    // to live through both runs.
    std::unique_ptr<TqnCertificate> Mine = TqnCertificate::LoadFromPem(
        Nginx->Certificates().Client().Certificate, Nginx->Certificates().Client().Key);
    ASSERT_TRUE(Mine);
    for (bool Give : {false, true}) {
        SCOPED_TRACE(Give);
        WorkerRun R(Nginx->Url(NginxServer::ClientCertHttps, "/files/data.bin"));
        int Asked = 0;
        // The handler answers for the worker when the server wants a certificate. In the first
        // round it gives none and leaves Handled false, and the run must fail; in the second it
        // gives Mine and the download succeeds.
        R.Threader->OnGetCertificate = [&](TqnCustomThreader*, TqnCertificate*& Certificate,
                                           TqnCertificateList*, bool& Handled) {
            ++Asked;
            Certificate = Give ? Mine.get() : nullptr;
            Handled = Give;
        };
        EXPECT_EQ(R(), Give ? psSuccess : psFailed) << R.Threader->LastError();
        // One question per run, also when the answer was no certificate: the refusal must not lead
        // to asking again.
        EXPECT_EQ(Asked, 1);
        if (Give) {
            EXPECT_EQ(R.Body(), MakeContent(100000));
        }
    }
}

TEST_F(WorkerExchangeTest, AKeptConnectionServesTheRetryOfAResetBody) {
    FaultServer Faults;
    // Declared before the two workers, so it is destroyed after them. Each of them only borrows
    // it.
    TqnInternetConnection Shared;
    WorkerRun R(Faults.Url("/reset/40000/100000?faults=1"));
    R.Threader->SetConnection(&Shared);
    R.Threader->KeepConnection = true;
    // Overrides the single attempt set by WorkerRun, as the first one ends in the reset and a
    // second is needed to complete the body.
    R.Threader->TryCount = 3;
    // Tells the worker beforehand what a first answer would have told it: the size, that ranges
    // are allowed, and the ETag. The inner quotes belong to the ETag's value in HTTP. The test
    // keeps Info alive through both runs.
    auto Info = std::make_unique<TqnResourceInfo>();
    Info->SetSize(100000);
    Info->SetAllowsRanges(true);
    Info->SetETag("\"qn-100000\"");
    R.Threader->SetResourceInfo(Info.get());
    R.Threader->ResourceSize = 100000;
    ASSERT_EQ(R(), psSuccess) << R.Threader->LastError();
    EXPECT_EQ(R.Body(), MakeContent(100000));
    // The session and server actions stay for the next worker; no request or file does.
    EXPECT_EQ(Shared.ActionCount(), 2);
    EXPECT_NE(Shared.FindAction<TqnInternetOpenAction>(), nullptr);
    EXPECT_EQ(Shared.FindAction<TqnHttpOpenRequestAction>(), nullptr);

    // A later worker to the same place takes them over and works.
    WorkerRun Next(Faults.Url("/size/5000"));
    // The second worker gets the connection as the first one left it. If it opened a session or
    // server action of its own beside the old ones, the count at the end would exceed 2.
    Next.Threader->SetConnection(&Shared);
    Next.Threader->KeepConnection = true;
    ASSERT_EQ(Next(), psSuccess) << Next.Threader->LastError();
    EXPECT_EQ(Next.Body(), MakeContent(5000));
    EXPECT_EQ(Shared.ActionCount(), 2);
}

} // namespace
} // namespace qn::test
