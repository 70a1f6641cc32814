#pragma once

#include "tests/servers/process.h"

#include <string>

namespace qn::test {

// vsftpd on a loopback port, run as whoever runs the test (no root needed): anonymous users log
// in to Root() and list and read it. There is no chroot, so a path in a URL is taken relative to
// Root() (curl's way) and an absolute one reaches the whole file system. Listings show UTC.
class VsftpdServer {
public:
    struct Options {
        int BytesPerSecond = 0; // each session's transfers at about this rate; 0 for no limit
        bool NoRestart = false; // refuses REST: every transfer starts at byte 0
    };

    VsftpdServer() : VsftpdServer(Options{}) {}
    explicit VsftpdServer(Options Settings);
    ~VsftpdServer();
    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;

    int Port() const { return FPort; }
    // "ftp://127.0.0.1:<port><Path>", anonymous; Path is below Root().
    std::string Url(const std::string& Path) const;
    std::string Root() const { return FFolder / "root"; }
    // The protocol log: every command received and answer sent, and a line for each transfer
    // with the bytes it sent ("OK DOWNLOAD: ..., 65536 bytes, ...").
    std::string Log() const;

private:
    TempFolder FFolder;
    int FPort;
    ServerProcess FProcess;
};

} // namespace qn::test
