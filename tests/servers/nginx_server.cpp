#include "tests/servers/nginx_server.h"

#include "tests/servers/content.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace qn::test {

namespace {

constexpr const char* Nginx = "/usr/sbin/nginx";

std::string Listen(int Port, const std::string& Tls) {
    return "    server {\n        listen 127.0.0.1:" + std::to_string(Port) +
           (Tls.empty() ? "" : " ssl") + ";\n        server_name localhost;\n" + Tls +
           "        include locations.conf;\n    }\n";
}

std::string Tls(const CertificateFiles& Files) {
    return "        ssl_certificate " + Files.Certificate + ";\n        ssl_certificate_key " +
           Files.Key + ";\n";
}

} // namespace

NginxServer::NginxServer(uint64_t SlowBytesPerSecond) : FFolder("qn-nginx") {
    if (::access(Nginx, X_OK) != 0)
        throw std::runtime_error("nginx is not installed: run ./run.sh deps");
    const std::string& Dir = FFolder.Path();
    AddText(HelloPath, HelloText);
    AddText("/auth/index.html", "auth ok\n");
    // nginx reads the {PLAIN} scheme, which keeps the password file free of hashing code.
    FFolder.Write("htpasswd", std::string(User) + ":{PLAIN}" + Password + "\n");

    std::string Config;
    // One foreground process, so that stopping the fixture stops the server.
    Config += "daemon off;\nmaster_process off;\n";
    if (::geteuid() == 0) Config += "user root;\n";
    Config += "pid " + Dir + "/nginx.pid;\nerror_log " + Dir + "/error.log info;\n";
    Config += "events {\n    worker_connections 512;\n}\nhttp {\n";
    Config += "    types {\n        text/plain txt;\n        text/html html;\n"
              "        application/json json;\n        application/octet-stream bin;\n"
              "        image/gif gif;\n        audio/ogg ogg;\n        video/mp4 mp4;\n"
              "        text/css css;\n        application/javascript js;\n"
              "        image/png png;\n        image/svg+xml svg;\n        image/x-icon ico;\n"
              // Metalinks: ".mirrorlist" is one that does not say so by its name.
              "        application/metalink4+xml meta4;\n"
              "        application/metalink+xml mirrorlist;\n    }\n"
              "    default_type application/octet-stream;\n";
    // The Range header and the connection are logged, so that a test can see how it was asked.
    Config += "    log_format qn '$request $status $body_bytes_sent \"$http_range\" "
              "$connection $connection_requests';\n    access_log " +
              Dir + "/access.log qn;\n";
    for (const char* Temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        Config += "    " + std::string(Temp) + "_temp_path " + Dir + "/temp/" + Temp + ";\n";
    // gzip_proxied: a request that came through the test proxy carries Via and is still gzipped.
    // gzip_static: a file beside which lies "<name>.gz" is sent as that file's bytes, gzip-coded,
    // so that a test can serve a coded body of its own making.
    Config += "    gzip on;\n    gzip_min_length 1;\n    gzip_proxied any;\n    gzip_vary on;\n"
              "    gzip_types text/plain application/json;\n    gzip_static on;\n";
    Config += "    map $arg_rate $qn_rate {\n        \"\" " + std::to_string(SlowBytesPerSecond) +
              ";\n        default $arg_rate;\n    }\n";
    // Every other connection slow: the rate of ?slow= for even connection numbers, of ?fast=
    // for odd ones.
    Config += "    map $connection $qn_mixed_rate {\n        ~[02468]$ $arg_slow;\n"
              "        default $arg_fast;\n    }\n";
    // One slow connection: a request without a Range (a download's first) at ?slow=, the
    // others at ?fast=.
    Config += "    map $http_range $qn_first_slow_rate {\n        \"\" $arg_slow;\n"
              "        default $arg_fast;\n    }\n";

    std::string Locations = "root " + Root() + ";\n";
    Locations += "location /slow/ {\n    alias " + Root() + "/;\n    limit_rate $qn_rate;\n}\n";
    Locations +=
        "location /mixed/ {\n    alias " + Root() + "/;\n    limit_rate $qn_mixed_rate;\n}\n";
    Locations += "location /first-slow/ {\n    alias " + Root() +
                 "/;\n    limit_rate $qn_first_slow_rate;\n}\n";
    Locations += "location /auth/ {\n    auth_basic \"qn\";\n    auth_basic_user_file " + Dir +
                 "/htpasswd;\n}\n";
    Locations += "location = /redirect {\n    return 302 " + std::string(HelloPath) + ";\n}\n";
    Locations += "location /redirect/ {\n    rewrite ^/redirect(/.*)$ $1 redirect;\n}\n";
    FFolder.Write("locations.conf", Locations);
    FFolder.Write("temp/.keep", "");

    // A port found free may be taken by another test's server before nginx binds it (the
    // other server then answers on it): nginx is started again on other ports.
    for (int Attempt = 1;; ++Attempt) {
        // Each endpoint a port of its own: a port handed out twice would put two of them (one
        // with TLS, one without) in one listener, which nginx refuses.
        for (size_t I = 0; I < std::size(FPorts); ++I) {
            do FPorts[I] = FreeLoopbackPort();
            while (std::find(std::begin(FPorts), std::begin(FPorts) + I, FPorts[I]) !=
                   std::begin(FPorts) + I);
        }
        std::string Servers = Listen(FPorts[Http], "");
        Servers += Listen(FPorts[Https], Tls(FCertificates.Valid()));
        Servers += Listen(FPorts[ExpiredHttps], Tls(FCertificates.Expired()));
        Servers += Listen(FPorts[WrongHostHttps], Tls(FCertificates.WrongHost()));
        Servers += Listen(FPorts[ClientCertHttps], Tls(FCertificates.Valid()) +
                                                       "        ssl_verify_client on;\n"
                                                       "        ssl_client_certificate " +
                                                       FCertificates.CaFile() + ";\n");
        FFolder.Write("nginx.conf", Config + Servers + "}\n");
        FFolder.Write("error.log", "");
        FProcess.Start(
            {Nginx, "-p", Dir + "/", "-e", Dir + "/error.log", "-c", Dir + "/nginx.conf"});
        for (int Port : FPorts)
            if (!WaitForPort(Port, std::chrono::seconds(10)))
                throw std::runtime_error("nginx did not start:\n" + ErrorLog());
        // nginx binds its ports in one pass and says at once when one was taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (ErrorLog().find("Address already in use") == std::string::npos) return;
        FProcess.Stop();
        if (Attempt == 5) throw std::runtime_error("nginx found its ports taken:\n" + ErrorLog());
    }
}

NginxServer::~NginxServer() {
    FProcess.Stop();
}

std::string NginxServer::Url(Endpoint E, const std::string& Path) const {
    return std::string(E == Http ? "http" : "https") + "://127.0.0.1:" + std::to_string(FPorts[E]) +
           Path;
}

std::string NginxServer::Url(const std::string& Scheme, const std::string& Path) const {
    if (Scheme == "http") return Url(Http, Path);
    if (Scheme == "https") return Url(Https, Path);
    throw std::invalid_argument("nginx serves http and https, not " + Scheme);
}

std::string NginxServer::AddFile(const std::string& Path, uint64_t Size) const {
    WriteContentFile(Root() + Path, Size);
    return Path;
}

std::string NginxServer::AddText(const std::string& Path, const std::string& Text) const {
    FFolder.Write("htdocs" + Path, Text);
    return Path;
}

std::string NginxServer::ErrorLog() const {
    return ReadWholeFile(FFolder / "error.log");
}

std::string NginxServer::AccessLog() const {
    return ReadWholeFile(FFolder / "access.log");
}

} // namespace qn::test
