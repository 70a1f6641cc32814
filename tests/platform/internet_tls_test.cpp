#include "tests/platform/internet_test_support.h"

#include "tests/servers/nginx_server.h"

#include <openssl/pem.h>

#include <cstdio>
#include <memory>

namespace qn::test {
namespace {

class InternetTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Nginx = std::make_unique<NginxServer>(); }
    static void TearDownTestSuite() { Nginx.reset(); }
    void TearDown() override { EXPECT_EQ(InternetOpenHandleCount(), 0u); }

    static std::unique_ptr<NginxServer> Nginx;
};

std::unique_ptr<NginxServer> InternetTlsTest::Nginx;

uint32_t SecurityFlags(HINTERNET Request) {
    uint32_t Flags = 0, Length = sizeof Flags;
    EXPECT_TRUE(InternetQueryOption(Request, INTERNET_OPTION_SECURITY_FLAGS, &Flags, &Length));
    return Flags;
}

bool SendWithFlags(OpenRequest& Get, uint32_t Flags) {
    EXPECT_TRUE(
        InternetSetOption(Get.Request, INTERNET_OPTION_SECURITY_FLAGS, &Flags, sizeof Flags));
    return HttpSendRequest(Get.Request, nullptr, 0, nullptr, 0);
}

// Each certificate problem fails the send with its own code; the flag that names it, and only
// that flag, lets the resend through.
TEST_F(InternetTlsTest, CertificateProblemsAndTheFlagsThatIgnoreThem) {
    struct Case {
        const char* Name;
        NginxServer::Endpoint Endpoint;
        bool TrustCa;
        uint32_t Error;
        uint32_t Ignoring;
        uint32_t OtherFlag;
    } Cases[] = {
        {"expired", NginxServer::ExpiredHttps, true, ERROR_INTERNET_SEC_CERT_DATE_INVALID,
         SECURITY_FLAG_IGNORE_CERT_DATE_INVALID, SECURITY_FLAG_IGNORE_CERT_CN_INVALID},
        {"wrong host", NginxServer::WrongHostHttps, true, ERROR_INTERNET_SEC_CERT_CN_INVALID,
         SECURITY_FLAG_IGNORE_CERT_CN_INVALID, SECURITY_FLAG_IGNORE_CERT_DATE_INVALID},
        {"unknown authority", NginxServer::Https, false, ERROR_INTERNET_INVALID_CA,
         SECURITY_FLAG_IGNORE_UNKNOWN_CA, SECURITY_FLAG_IGNORE_CERT_CN_INVALID},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::unique_ptr<ScopedEnvironmentVariable> Trust;
        if (C.TrustCa)
            Trust = std::make_unique<ScopedEnvironmentVariable>("SSL_CERT_FILE",
                                                                Nginx->Certificates().CaFile());
        else
            Trust =
                std::make_unique<ScopedEnvironmentVariable>("SSL_CERT_FILE", ""); // system store
        OpenRequest Get(Nginx->Port(C.Endpoint), "/files/hello.txt",
                        INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE);
        EXPECT_FALSE(Get.Send());
        EXPECT_EQ(GetLastError(), C.Error);
        EXPECT_FALSE(SendWithFlags(Get, C.OtherFlag));
        EXPECT_EQ(GetLastError(), C.Error);
        ASSERT_TRUE(SendWithFlags(Get, C.Ignoring)) << GetLastError();
        EXPECT_EQ(SecurityFlags(Get.Request), C.Ignoring | SECURITY_FLAG_SECURE);
        std::string Body;
        ASSERT_TRUE(ReadAll(Get.Request, Body));
        EXPECT_EQ(Body, NginxServer::HelloText);
    }
}

TEST_F(InternetTlsTest, ValidCertificatePassesAndRelaxedConnectionsAreNotReused) {
    ScopedEnvironmentVariable Trust("SSL_CERT_FILE", Nginx->Certificates().CaFile());
    {
        OpenRequest Relaxed(Nginx->ExpiredPort(), "/files/hello.txt",
                            INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE);
        ASSERT_TRUE(SendWithFlags(Relaxed, SECURITY_FLAG_IGNORE_CERT_DATE_INVALID));
        // A strict request right after, in another session, must check again.
        OpenRequest Strict(Nginx->ExpiredPort(), "/files/hello.txt",
                           INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE);
        EXPECT_FALSE(Strict.Send());
        EXPECT_EQ(GetLastError(), ERROR_INTERNET_SEC_CERT_DATE_INVALID);
    }
    OpenRequest Get(Nginx->HttpsPort(), "/files/hello.txt",
                    INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE);
    ASSERT_TRUE(Get.Send()) << GetLastError();
    EXPECT_EQ(Get.StatusCode(), 200u);
}

struct LoadedCertificate {
    X509* Certificate = nullptr;
    EVP_PKEY* Key = nullptr;
    explicit LoadedCertificate(const CertificateFiles& Files) {
        if (FILE* F = std::fopen(Files.Certificate.c_str(), "r")) {
            Certificate = PEM_read_X509(F, nullptr, nullptr, nullptr);
            std::fclose(F);
        }
        if (FILE* F = std::fopen(Files.Key.c_str(), "r")) {
            Key = PEM_read_PrivateKey(F, nullptr, nullptr, nullptr);
            std::fclose(F);
        }
    }
    ~LoadedCertificate() {
        X509_free(Certificate);
        EVP_PKEY_free(Key);
    }
};

TEST_F(InternetTlsTest, ServerAskingForAClientCertificate) {
    ScopedEnvironmentVariable Trust("SSL_CERT_FILE", Nginx->Certificates().CaFile());
    OpenRequest Get(Nginx->ClientCertPort(), "/files/hello.txt",
                    INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE);
    EXPECT_FALSE(Get.Send());
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED);

    // Going on without one: this server then refuses the request itself.
    ASSERT_TRUE(InternetSetOption(Get.Request, INTERNET_OPTION_CLIENT_CERT_CONTEXT, nullptr, 0));
    ASSERT_TRUE(HttpSendRequest(Get.Request, nullptr, 0, nullptr, 0)) << GetLastError();
    EXPECT_EQ(Get.StatusCode(), 400u);

    {
        LoadedCertificate Client(Nginx->Certificates().Client());
        ASSERT_TRUE(Client.Certificate && Client.Key);
        CERT_CONTEXT Context{Client.Certificate, Client.Key};
        ASSERT_TRUE(InternetSetOption(Get.Request, INTERNET_OPTION_CLIENT_CERT_CONTEXT, &Context,
                                      sizeof Context));
    } // the request keeps references of its own
    ASSERT_TRUE(HttpSendRequest(Get.Request, nullptr, 0, nullptr, 0)) << GetLastError();
    EXPECT_EQ(Get.StatusCode(), 200u);
    std::string Body;
    ASSERT_TRUE(ReadAll(Get.Request, Body));
    EXPECT_EQ(Body, NginxServer::HelloText);
}

} // namespace
} // namespace qn::test
