/*
 * Runs a small Python script, built on http.server, as a child process that serves a folder of the
 * fixture's own. The constructor writes the script and creates the root before it starts the
 * interpreter, then waits for the port. Files can be added while the server runs, since the
 * handler looks them up for each request. The script and the C++ side share only the command line
 * and the request log.
 */
#include "tests/servers/python_http_server.h"

#include "tests/servers/content.h"

#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace qn::test {

namespace {

constexpr const char* Python = "/usr/bin/python3";

// "python3 -m http.server" itself, with its request log in a file and, on request, a line that
// offers byte ranges the handler never serves.
constexpr const char* Script = R"(import functools, http.server, sys

port, root, log, offer = sys.argv[1:5]
out = open(log, "a", buffering=1)


class Handler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        if offer == "1":
            self.send_header("Accept-Ranges", "bytes")
        super().end_headers()

    def log_message(self, format, *args):
        out.write(self.requestline + " " + (self.headers.get("Range") or "-") + "\n")


http.server.ThreadingHTTPServer(("127.0.0.1", int(port)),
                                functools.partial(Handler, directory=root)).serve_forever()
)";

} // namespace

PythonHttpServer::PythonHttpServer(bool OfferRanges)
    : FFolder("qn-pyhttp"), FPort(FreeLoopbackPort()) {
    if (::access(Python, X_OK) != 0)
        throw std::runtime_error("no /usr/bin/python3 for http.server: run ./run.sh deps");
    FFolder.Write("server.py", Script);
    std::filesystem::create_directories(Root());
    // The order must match the script's unpacking of sys.argv[1:5]: port, root, log, offer.
    FProcess.Start({Python, FFolder / "server.py", std::to_string(FPort), Root(),
                    FFolder / "requests.log", OfferRanges ? "1" : "0"});
    if (!WaitForPort(FPort, std::chrono::seconds(10)))
        throw std::runtime_error("python3 -m http.server did not start");
}

PythonHttpServer::~PythonHttpServer() {
    FProcess.Stop();
}

std::string PythonHttpServer::Url(const std::string& Path) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + Path;
}

std::string PythonHttpServer::AddFile(const std::string& Path, uint64_t Size) const {
    WriteContentFile(Root() + Path, Size);
    return Path;
}

std::string PythonHttpServer::Log() const {
    return ReadWholeFile(FFolder / "requests.log");
}

} // namespace qn::test
