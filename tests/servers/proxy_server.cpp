/*
 * Runs tinyproxy as a child process on a free loopback port and reads back from its log what it
 * was asked. Both constructors go through Start and differ only in the authorization line they
 * pass. Start writes the configuration before launching the program and returns once the port
 * accepts connections, so a constructed object is ready for use. The log is read anew on each
 * call, so later calls see later requests.
 */
#include "tests/servers/proxy_server.h"

#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace qn::test {

namespace {

constexpr const char* Tinyproxy = "/usr/bin/tinyproxy";

} // namespace

ProxyServer::ProxyServer() : FFolder("qn-proxy"), FPort(FreeLoopbackPort()) {
    Start("");
}

ProxyServer::ProxyServer(const std::string& User, const std::string& Password)
    : FFolder("qn-proxy"), FPort(FreeLoopbackPort()) {
    // Both values go unquoted into one blank-separated line, where a blank inside "wonder land"
    // would split the password in two.
    if ((User + Password).find_first_of(" \t\"") != std::string::npos)
        throw std::invalid_argument("tinyproxy takes no blank or quote in a user or password");
    Start("BasicAuth " + User + " " + Password + "\n");
}

void ProxyServer::Start(const std::string& Authorization) {
    if (::access(Tinyproxy, X_OK) != 0)
        throw std::runtime_error("tinyproxy is not installed: run ./run.sh deps");
    const std::string& Dir = FFolder.Path();
    // No ConnectPort line: CONNECT is allowed to every port. Info level logs each request line.
    std::string Config = "Port " + std::to_string(FPort) +
                         "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nMaxClients 100\n"
                         "LogLevel Info\nLogFile \"" +
                         Dir + "/tinyproxy.log\"\nPidFile \"" + Dir + "/tinyproxy.pid\"\n" +
                         Authorization;
    FFolder.Write("tinyproxy.conf", Config);
    // With -d tinyproxy stays in the foreground, so the process that FProcess stops is the server
    // itself.
    FProcess.Start({Tinyproxy, "-d", "-c", FFolder / "tinyproxy.conf"});
    if (!WaitForPort(FPort, std::chrono::seconds(10)))
        throw std::runtime_error("tinyproxy did not start:\n" + Log());
}

ProxyServer::~ProxyServer() {
    FProcess.Stop();
}

std::string ProxyServer::Url() const {
    return "http://127.0.0.1:" + std::to_string(FPort);
}

std::vector<std::string> ProxyServer::Requests() const {
    // tinyproxy logs "Request (file descriptor 7): GET http://... HTTP/1.1".
    static const std::string Marker = "Request (file descriptor ";
    std::vector<std::string> Result;
    std::istringstream Lines(Log());
    for (std::string Line; std::getline(Lines, Line);) {
        auto At = Line.find(Marker);
        if (At == std::string::npos) continue;
        auto Colon = Line.find(": ", At);
        if (Colon != std::string::npos) Result.push_back(Line.substr(Colon + 2));
    }
    return Result;
}

std::string ProxyServer::Log() const {
    return ReadWholeFile(FFolder / "tinyproxy.log");
}

} // namespace qn::test
