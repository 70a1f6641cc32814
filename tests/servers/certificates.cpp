#include "tests/servers/certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qn::test {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

constexpr long Day = 24L * 60 * 60;

void Check(bool Ok, const char* What) {
    if (!Ok) throw std::runtime_error(std::string("making test certificates: ") + What);
}

// EC keys: made in microseconds, where RSA keys would slow every fixture down.
Key NewKey() {
    Key Result(EVP_EC_gen("P-256"), EVP_PKEY_free);
    Check(Result != nullptr, "key");
    return Result;
}

struct Request {
    std::string CommonName;
    long NotBefore; // seconds from now
    long NotAfter;
    std::vector<std::pair<int, std::string>> Extensions;
};

// Signs with IssuerKey; a null Issuer makes the certificate its own issuer.
Certificate Sign(const Request& R, EVP_PKEY* Subject, X509* Issuer, EVP_PKEY* IssuerKey) {
    static long Serial = 1;
    Certificate Result(X509_new(), X509_free);
    X509* C = Result.get();
    Check(C && X509_set_version(C, 2) && ASN1_INTEGER_set(X509_get_serialNumber(C), Serial++) &&
              X509_gmtime_adj(X509_getm_notBefore(C), R.NotBefore) &&
              X509_gmtime_adj(X509_getm_notAfter(C), R.NotAfter) && X509_set_pubkey(C, Subject),
          "certificate");
    X509_NAME* Name = X509_get_subject_name(C);
    Check(X509_NAME_add_entry_by_txt(Name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("Quillon tests"), -1,
                                     -1, 0) &&
              X509_NAME_add_entry_by_txt(
                  Name, "CN", MBSTRING_ASC,
                  reinterpret_cast<const unsigned char*>(R.CommonName.c_str()), -1, -1, 0),
          "name");
    Check(X509_set_issuer_name(C, Issuer ? X509_get_subject_name(Issuer) : Name), "issuer");
    X509V3_CTX Context;
    X509V3_set_ctx_nodb(&Context);
    X509V3_set_ctx(&Context, Issuer ? Issuer : C, C, nullptr, nullptr, 0);
    for (const auto& [Nid, Value] : R.Extensions) {
        X509_EXTENSION* Extension = X509V3_EXT_conf_nid(nullptr, &Context, Nid, Value.c_str());
        Check(Extension != nullptr, Value.c_str());
        bool Added = X509_add_ext(C, Extension, -1) == 1;
        X509_EXTENSION_free(Extension);
        Check(Added, Value.c_str());
    }
    Check(X509_sign(C, IssuerKey, EVP_sha256()) > 0, "signature");
    return Result;
}

void WritePem(const std::string& Path, X509* C, EVP_PKEY* K) {
    FILE* File = std::fopen(Path.c_str(), "w");
    Check(File != nullptr, Path.c_str());
    bool Ok = C ? PEM_write_X509(File, C) == 1
                : PEM_write_PrivateKey(File, K, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    Ok = std::fclose(File) == 0 && Ok;
    Check(Ok, Path.c_str());
}

std::vector<std::pair<int, std::string>> LeafExtensions(const std::string& Names,
                                                        const char* Usage) {
    return {{NID_basic_constraints, "critical,CA:FALSE"},
            {NID_key_usage, "critical,digitalSignature"},
            {NID_ext_key_usage, Usage},
            {NID_subject_key_identifier, "hash"},
            {NID_authority_key_identifier, "keyid:always"},
            {NID_subject_alt_name, Names}};
}

} // namespace

TestCertificates::TestCertificates() : FFolder("qn-certs") {
    Key CaKey = NewKey();
    Certificate Ca = Sign({"Quillon test CA",
                           -Day,
                           30 * Day,
                           {{NID_basic_constraints, "critical,CA:TRUE"},
                            {NID_key_usage, "critical,keyCertSign,cRLSign"},
                            {NID_subject_key_identifier, "hash"},
                            {NID_authority_key_identifier, "keyid:always"}}},
                          CaKey.get(), nullptr, CaKey.get());
    FCaFile = FFolder / "ca.pem";
    WritePem(FCaFile, Ca.get(), nullptr);

    auto Make = [&](const std::string& Leaf, const Request& R, CertificateFiles& Files) {
        Key K = NewKey();
        Certificate C = Sign(R, K.get(), Ca.get(), CaKey.get());
        Files = {FFolder / (Leaf + ".pem"), FFolder / (Leaf + ".key")};
        WritePem(Files.Certificate, C.get(), nullptr);
        WritePem(Files.Key, nullptr, K.get());
        return std::make_pair(std::move(C), std::move(K));
    };
    const std::string LocalNames = "DNS:localhost,IP:127.0.0.1";
    const char* Server = "serverAuth";
    Make("valid", {"localhost", -Day, 30 * Day, LeafExtensions(LocalNames, Server)}, FValid);
    Make("expired", {"localhost", -30 * Day, -Day, LeafExtensions(LocalNames, Server)}, FExpired);
    Make("wrong-host",
         {"wrong.example", -Day, 30 * Day, LeafExtensions("DNS:wrong.example", Server)},
         FWrongHost);
    auto [ClientCertificate, ClientKey] = Make(
        "client", {"alice", -Day, 30 * Day, LeafExtensions("email:alice@localhost", "clientAuth")},
        FClient);

    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> Bundle(
        PKCS12_create(Pkcs12Password, "alice", ClientKey.get(), ClientCertificate.get(), nullptr, 0,
                      0, 0, 0, 0),
        PKCS12_free);
    Check(Bundle != nullptr, "PKCS#12");
    FClientPkcs12 = FFolder / "client.p12";
    FILE* File = std::fopen(FClientPkcs12.c_str(), "wb");
    Check(File != nullptr, "client.p12");
    bool Ok = i2d_PKCS12_fp(File, Bundle.get()) == 1;
    Ok = std::fclose(File) == 0 && Ok;
    Check(Ok, "client.p12");
}

} // namespace qn::test
