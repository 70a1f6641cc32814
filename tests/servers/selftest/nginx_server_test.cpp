/*
 * Runs the curl tool against one server shared by the whole suite and compares exit codes,
 * statuses, headers and bodies with what was put on the server. The fixture starts the server
 * before the first test and destroys it after the last, so a file added by one test stays there
 * for the next, and the tests use different paths. Where TLS verification fails there is no HTTP
 * answer, so those cases are told apart by curl's exit code instead of the status.
 */
#include "tests/servers/nginx_server.h"

#include "tests/servers/content.h"
#include "tests/servers/selftest/curl.h"

#include <gtest/gtest.h>

#include <memory>

namespace qn::test {
namespace {

class NginxServerTest : public testing::Test {
protected:
    static void SetUpTestSuite() { Server = std::make_unique<NginxServer>(); }
    // Destroys the server here, while the test framework still runs, instead of leaving it to
    // static destruction at program exit.
    static void TearDownTestSuite() { Server.reset(); }
    static std::unique_ptr<NginxServer> Server;
};

std::unique_ptr<NginxServer> NginxServerTest::Server;

TEST_F(NginxServerTest, ServesFilesWholeAndByRange) {
    std::string Path = Server->AddFile("/files/whole.bin", 200000);
    CurlResult Whole = Curl({Server->Url("http", Path)});
    EXPECT_EQ(Whole.Status, 200);
    EXPECT_EQ(Whole.Body, MakeContent(200000));
    EXPECT_NE(Whole.Headers.find("Accept-Ranges: bytes"), std::string::npos);

    // Both ends of a range count, so 1000-1999 is 1000 bytes: the expected body starts at offset
    // 1000 and has length 1000.
    CurlResult Part = Curl({"--range", "1000-1999", Server->Url("http", Path)});
    EXPECT_EQ(Part.Status, 206);
    EXPECT_NE(Part.Headers.find("Content-Range: bytes 1000-1999/200000"), std::string::npos);
    EXPECT_EQ(Part.Body, MakeContent(1000, 1000));
}

TEST_F(NginxServerTest, SlowLocationServesTheSameFiles) {
    std::string Path = Server->AddFile("/files/small.bin", 3000);
    // Runs once without a query and once with a rate; only status and content are checked, not how
    // long the transfer takes.
    for (const char* Query : {"", "?rate=100000"}) {
        CurlResult Result = Curl({Server->Url("http", "/slow" + Path + Query)});
        EXPECT_EQ(Result.Status, 200) << Query;
        EXPECT_EQ(Result.Body, MakeContent(3000)) << Query;
    }
}

TEST_F(NginxServerTest, GzipsTextForClientsThatAcceptIt) {
    // One repeated character compresses very well, so the gzipped body is sure to be shorter than
    // 5000 bytes.
    std::string Text(5000, 'q');
    std::string Path = Server->AddText("/files/text.txt", Text);
    CurlResult Plain = Curl({Server->Url("http", Path)});
    EXPECT_EQ(Plain.Headers.find("Content-Encoding"), std::string::npos);
    // Setting the header by hand asks for gzip without making curl decode it, so Body holds the
    // compressed bytes. With --compressed curl asks and decodes, which gives the original text
    // back.
    CurlResult Gzipped = Curl({"--header", "Accept-Encoding: gzip", Server->Url("http", Path)});
    EXPECT_NE(Gzipped.Headers.find("Content-Encoding: gzip"), std::string::npos);
    EXPECT_LT(Gzipped.Body.size(), Text.size());
    EXPECT_EQ(Curl({"--compressed", Server->Url("http", Path)}).Body, Text);
}

TEST_F(NginxServerTest, AuthorizesAliceOnly) {
    // The accepted password contains a blank. The same letters without it must fail, which shows
    // that the blank takes part in the comparison.
    struct Case {
        std::vector<std::string> Credentials;
        int Status;
    } Cases[] = {
        {{}, 401},
        {{"--user", "alice:wonder land"}, 200},
        {{"--user", "alice:wonderland"}, 401},
        {{"--user", "bob:wonder land"}, 401},
    };
    for (const auto& C : Cases) {
        auto Arguments = C.Credentials;
        Arguments.push_back(Server->Url("http", "/auth/index.html"));
        CurlResult Result = Curl(Arguments);
        EXPECT_EQ(Result.Status, C.Status) << testing::PrintToString(C.Credentials);
        if (C.Status == 200) {
            EXPECT_EQ(Result.Body, "auth ok\n");
        }
    }
}

TEST_F(NginxServerTest, RedirectsAndMisses) {
    // Without --location curl stops at the 302, so the redirect's own headers can be examined.
    CurlResult Redirect = Curl({Server->Url("http", "/redirect")});
    EXPECT_EQ(Redirect.Status, 302);
    EXPECT_NE(Redirect.Headers.find(NginxServer::HelloPath), std::string::npos);
    EXPECT_EQ(Curl({"--location", Server->Url("http", "/redirect")}).Body, NginxServer::HelloText);
    // Here the redirect's target is named in the path after /redirect, and following it must end
    // at the same text.
    EXPECT_EQ(Curl({"--location", Server->Url("http", "/redirect/files/hello.txt")}).Body,
              NginxServer::HelloText);
    EXPECT_EQ(Curl({Server->Url("http", NginxServer::MissingPath)}).Status, 404);
}

TEST_F(NginxServerTest, EachHttpsPortPresentsItsCertificate) {
    const TestCertificates& Certificates = Server->Certificates();
    const std::string CaFile = Certificates.CaFile();
    const CertificateFiles& Client = Certificates.Client();
    struct Case {
        NginxServer::Endpoint Endpoint;
        std::vector<std::string> Arguments;
        // Exit 60 is curl's code for a peer certificate it could not verify; no request is sent
        // then, so Status stays 0. A missing client certificate differs: the handshake completes
        // and the refusal comes as HTTP 400 with exit 0.
        int Exit;
        int Status;
    } Cases[] = {
        {NginxServer::Https, {"--cacert", CaFile}, 0, 200},
        {NginxServer::Https, {}, 60, 0}, // the system's authorities do not know ours
        {NginxServer::ExpiredHttps, {"--cacert", CaFile}, 60, 0},
        {NginxServer::WrongHostHttps, {"--cacert", CaFile}, 60, 0},
        {NginxServer::ClientCertHttps, {"--cacert", CaFile}, 0, 400}, // no certificate sent
        {NginxServer::ClientCertHttps,
         {"--cacert", CaFile, "--cert", Client.Certificate, "--key", Client.Key},
         0,
         200},
        {NginxServer::ClientCertHttps,
         {"--cacert", CaFile, "--cert-type", "P12", "--cert",
          Certificates.ClientPkcs12() + ":" + TestCertificates::Pkcs12Password},
         0,
         200},
    };
    for (const auto& C : Cases) {
        auto Arguments = C.Arguments;
        Arguments.push_back(Server->Url(C.Endpoint, NginxServer::HelloPath));
        CurlResult Result = Curl(Arguments);
        SCOPED_TRACE(testing::PrintToString(Arguments));
        EXPECT_EQ(Result.Exit, C.Exit);
        EXPECT_EQ(Result.Status, C.Status);
        if (C.Status == 200) {
            EXPECT_EQ(Result.Body, NginxServer::HelloText);
        }
    }
}

// Our client reads SSL_CERT_FILE; the curl tool reads CURL_CA_BUNDLE instead.
TEST_F(NginxServerTest, AuthorityTrustedThroughTheEnvironmentForAScopeOnly) {
    {
        // No --cacert is passed, so trust has to come from this variable. It lasts until the
        // closing brace, after which the same request must fail with 60 again.
        ScopedEnvironmentVariable Trust("CURL_CA_BUNDLE", Server->Certificates().CaFile());
        CurlResult Result = Curl({Server->Url("https", NginxServer::HelloPath)});
        EXPECT_EQ(Result.Exit, 0);
        EXPECT_EQ(Result.Body, NginxServer::HelloText);
    }
    EXPECT_EQ(Curl({Server->Url("https", NginxServer::HelloPath)}).Exit, 60);
}

} // namespace
} // namespace qn::test
