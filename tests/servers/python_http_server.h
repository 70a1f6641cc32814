#pragma once

#include "tests/servers/process.h"

#include <cstdint>
#include <string>

namespace qn::test {

// Python's http.server on a loopback port, serving Root(): HTTP/1.0 answers that close their
// connection, Content-Length and Last-Modified for files, no Accept-Ranges and no byte ranges at
// all (every Range gets 200 and the whole file). A folder without its trailing "/" answers 301.
// With OfferRanges the same server also sends "Accept-Ranges: bytes", which it does not honour.
class PythonHttpServer {
public:
    explicit PythonHttpServer(bool OfferRanges = false);
    ~PythonHttpServer();
    PythonHttpServer(const PythonHttpServer&) = delete;
    PythonHttpServer& operator=(const PythonHttpServer&) = delete;

    int Port() const { return FPort; }
    // "http://127.0.0.1:<port><Path>".
    std::string Url(const std::string& Path) const;
    std::string Root() const { return FFolder / "root"; }
    // Writes Size content bytes (see content.h) at Path below the root; returns Path.
    std::string AddFile(const std::string& Path, uint64_t Size) const;
    // The request lines the server logged, one a line.
    std::string Log() const;

private:
    TempFolder FFolder;
    int FPort;
    ServerProcess FProcess;
};

} // namespace qn::test
