#pragma once

#include "tests/servers/process.h"

#include <string>

namespace qn::test {

// A certificate and its private key, both PEM files.
struct CertificateFiles {
    std::string Certificate;
    std::string Key;
};

// A certificate authority made for one test and the certificates it signed, as files in a folder
// of their own. A client trusts the authority with SSL_CERT_FILE=CaFile() (see
// ScopedEnvironmentVariable) or curl's --cacert.
class TestCertificates {
public:
    static constexpr const char* Pkcs12Password = "wonder land";

    TestCertificates();

    // The authority's self-signed certificate, the only file a client needs to trust it.
    const std::string& CaFile() const { return FCaFile; }
    // For "localhost" and 127.0.0.1, valid now.
    const CertificateFiles& Valid() const { return FValid; }
    // The same names, but it ended yesterday.
    const CertificateFiles& Expired() const { return FExpired; }
    // Valid now, but only for wrong.example.
    const CertificateFiles& WrongHost() const { return FWrongHost; }
    // A client certificate, for servers that ask for one.
    const CertificateFiles& Client() const { return FClient; }
    // The client certificate and key in one PKCS#12 file, sealed with Pkcs12Password.
    const std::string& ClientPkcs12() const { return FClientPkcs12; }

private:
    TempFolder FFolder;
    std::string FCaFile;
    CertificateFiles FValid, FExpired, FWrongHost, FClient;
    std::string FClientPkcs12;
};

} // namespace qn::test
