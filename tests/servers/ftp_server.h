#pragma once

#include "tests/servers/process.h"

#include <cstdint>
#include <string>

namespace qn::test {

// pyftpdlib on a loopback port: User / Password and anonymous users may list and read Root().
// Passive mode uses a few ports picked free at start; active mode (PORT/EPRT) works as well.
class FtpServer {
public:
    static constexpr const char* User = "alice";
    static constexpr const char* Password = "wonder land";

    // Ways of misbehaving, on request.
    enum Quirk : unsigned {
        NoTransferComplete = 1, // never confirms a finished transfer (no 226)
        SilentQuit = 2,         // never answers QUIT
        StalledData = 4,        // sends the first 2 KiB of each transfer, then nothing
        NoRestart = 8,          // refuses REST: every transfer starts at byte 0
        SlowFromStart = 16,     // only a transfer from byte 0 keeps to BytesPerSecond
    };

    // BytesPerSecond (0: no limit) holds each data connection to about that rate.
    explicit FtpServer(unsigned Quirks = 0, int BytesPerSecond = 0);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    int Port() const { return FPort; }
    // "ftp://127.0.0.1:<port><Path>", anonymous.
    std::string Url(const std::string& Path) const;
    // The same with User and Password (the space escaped).
    std::string UserUrl(const std::string& Path) const;
    std::string Root() const { return FFolder / "root"; }
    // Writes Size content bytes (see content.h) at Path below the root, e.g. "/pub/a.bin";
    // returns Path for the URL.
    std::string AddFile(const std::string& Path, uint64_t Size) const;
    // What the server logged: every command received (passwords masked) and answer sent, and a
    // line for each transfer that ended ("RETR /pub/a.bin completed=0 bytes=65536 ...").
    std::string Log() const;

private:
    TempFolder FFolder;
    int FPort;
    ServerProcess FProcess;
};

} // namespace qn::test
