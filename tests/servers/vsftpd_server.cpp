#include "tests/servers/vsftpd_server.h"

#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace qn::test {

namespace {

constexpr const char* Vsftpd = "/usr/sbin/vsftpd";
constexpr int PassivePorts = 8;

} // namespace

VsftpdServer::VsftpdServer(Options Settings) : FFolder("qn-vsftpd"), FPort(FreeLoopbackPort()) {
    if (::access(Vsftpd, X_OK) != 0)
        throw std::runtime_error("vsftpd is not installed: run ./run.sh deps");
    std::filesystem::create_directories(Root());
    // The anonymous user is served the launching user's view of Root(), so the server needs
    // neither root nor the system's "ftp" account; vsftpd reads a configuration file only when
    // the user running it owns it, which holds for a file written here.
    // Data connections of several downloads (or parts of one) at once each need a port.
    const int FirstPassive = FreeLoopbackPortRange(PassivePorts);
    std::string Config = "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n";
    Config += "listen_port=" + std::to_string(FPort) + "\n";
    Config += "background=NO\nrun_as_launching_user=YES\n";
    Config += "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n";
    Config += "anonymous_enable=YES\nno_anon_password=YES\nanon_root=" + Root() + "\n";
    Config += "local_enable=NO\nwrite_enable=NO\nuse_localtime=NO\n";
    Config +=
        "pasv_enable=YES\npasv_address=127.0.0.1\npasv_min_port=" + std::to_string(FirstPassive) +
        "\npasv_max_port=" + std::to_string(FirstPassive + PassivePorts - 1) + "\n";
    // Commands and answers, and a line for each transfer with the bytes it sent ("OK DOWNLOAD"
    // or "FAIL DOWNLOAD"), in vsftpd's own format rather than the xferlog one.
    Config += "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
              "vsftpd_log_file=" +
              FFolder.Path() + "/vsftpd.log\n";
    if (Settings.BytesPerSecond > 0)
        Config += "anon_max_rate=" + std::to_string(Settings.BytesPerSecond) + "\n";
    if (Settings.NoRestart) Config += "cmds_denied=REST\n";
    FFolder.Write("vsftpd.conf", Config);
    FProcess.Start({Vsftpd, FFolder / "vsftpd.conf"});
    if (!WaitForPort(FPort, std::chrono::seconds(10)))
        throw std::runtime_error("vsftpd did not start:\n" + Log());
}

VsftpdServer::~VsftpdServer() {
    FProcess.Stop();
}

std::string VsftpdServer::Url(const std::string& Path) const {
    return "ftp://127.0.0.1:" + std::to_string(FPort) + Path;
}

std::string VsftpdServer::Log() const {
    return ReadWholeFile(FFolder / "vsftpd.log");
}

} // namespace qn::test
