#pragma once

#include "tests/servers/certificates.h"
#include "tests/servers/process.h"

#include <cstdint>
#include <string>

namespace qn::test {

// nginx on loopback ports, serving one document root over plain HTTP and over HTTPS with each
// of the fixture's certificates. Static files answer byte ranges; text types are gzipped for
// clients that accept it. Besides the files themselves:
//   /slow/<path>      the same file, sent at most SlowBytesPerSecond per connection, or the
//                     rate of "?rate=<bytes per second>"
//   /mixed/<path>?slow=<r1>&fast=<r2>
//                     the same file, at r1 bytes per second on every other connection and at
//                     r2 on the others
//   /auth/<path>      files under auth/, behind Basic authorization for User / Password
//   /redirect         302 to /files/hello.txt; /redirect/<path> 302 to /<path>
//   MissingPath       404
class NginxServer {
public:
    static constexpr const char* User = "alice";
    static constexpr const char* Password = "wonder land";
    static constexpr const char* MissingPath = "/no/such/file";
    // Made by the constructor; the target of /redirect.
    static constexpr const char* HelloPath = "/files/hello.txt";
    static constexpr const char* HelloText = "Hello from nginx\n";

    enum Endpoint { Http, Https, ExpiredHttps, WrongHostHttps, ClientCertHttps };

    explicit NginxServer(uint64_t SlowBytesPerSecond = 64 * 1024);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    int HttpPort() const { return FPorts[Http]; }
    int HttpsPort() const { return FPorts[Https]; }
    int ExpiredPort() const { return FPorts[ExpiredHttps]; }
    int WrongHostPort() const { return FPorts[WrongHostHttps]; }
    int ClientCertPort() const { return FPorts[ClientCertHttps]; }
    int Port(Endpoint E) const { return FPorts[E]; }

    // "http://127.0.0.1:<port><Path>" (or https) for the endpoint.
    std::string Url(Endpoint E, const std::string& Path) const;
    // "http" gives the plain port, "https" the one with the valid certificate.
    std::string Url(const std::string& Scheme, const std::string& Path) const;

    const TestCertificates& Certificates() const { return FCertificates; }
    // The document root.
    std::string Root() const { return FFolder / "htdocs"; }
    // Writes Size content bytes (see content.h) at Path below the root, e.g. "/files/a.bin";
    // returns Path for the URL.
    std::string AddFile(const std::string& Path, uint64_t Size) const;
    std::string AddText(const std::string& Path, const std::string& Text) const;

    std::string ErrorLog() const;
    std::string AccessLog() const;

private:
    TempFolder FFolder;
    TestCertificates FCertificates;
    int FPorts[5] = {};
    ServerProcess FProcess;
};

} // namespace qn::test
