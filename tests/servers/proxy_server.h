#pragma once

#include "tests/servers/process.h"

#include <string>
#include <vector>

namespace qn::test {

// tinyproxy on a loopback port, forwarding to loopback servers and tunnelling CONNECT to any
// port. With a user, requests without its credentials get 407. tinyproxy cannot read a password
// with a space, so the proxy's passwords have none.
class ProxyServer {
public:
    static constexpr const char* DefaultUser = "alice";
    static constexpr const char* DefaultPassword = "wonderland";

    // No authorization.
    ProxyServer();
    // Basic authorization for User / Password.
    ProxyServer(const std::string& User, const std::string& Password);
    ~ProxyServer();
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    int Port() const { return FPort; }
    // "http://127.0.0.1:<port>", for curl's --proxy or a client's proxy setting.
    std::string Url() const;
    // The request lines the proxy received so far, e.g. "GET http://127.0.0.1:8080/a HTTP/1.1"
    // or "CONNECT 127.0.0.1:8443 HTTP/1.1": how a test knows a request went through it.
    std::vector<std::string> Requests() const;
    std::string Log() const;

private:
    void Start(const std::string& Authorization);

    TempFolder FFolder;
    int FPort;
    ServerProcess FProcess;
};

} // namespace qn::test
