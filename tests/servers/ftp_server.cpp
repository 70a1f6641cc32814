/*
 * Runs a pyftpdlib server as a separate process and gives a test the URLs, files and log text it
 * needs to work with it. The constructor writes the embedded Python script into a temporary
 * folder, starts it with ports, login, misbehaviours and rate as arguments, and returns once the
 * port answers. From then on both sides meet on disk in that folder: AddFile puts content under
 * the root for the server to send, and Log reads what the server wrote.
 */
#include "tests/servers/ftp_server.h"

#include "tests/servers/content.h"

#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace qn::test {

namespace {

// Debian's interpreter: the one on PATH may be another without pyftpdlib.
constexpr const char* Python = "/usr/bin/python3";

// Quirk names are compared whole against the split list, so they must match the constructor's
// spelling. ftp_RETR notes from_start before calling the base method, which resets the restart
// position. RateDTPHandler counts bytes until a tenth of a second's worth has gone, then leaves
// the IO loop until the next tenth is due: at 100000 bytes per second it sends two pieces of 5000,
// then waits. Stalling takes precedence over a rate, and slow-from-start has an effect only with a
// rate above 0, since only RateDTPHandler looks for it.
constexpr const char* Script = R"(import logging, sys, time
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import ActiveDTP, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

port, root, passive, log, user, password, quirks, rate = sys.argv[1:9]
quirks = quirks.split(",")
rate = int(rate)
logging.basicConfig(filename=log, level=logging.DEBUG, format="%(message)s")


class Handler(FTPHandler):
    def respond(self, resp, logfun=logging.debug):
        if "no-226" in quirks and resp.startswith("226"):
            return  # a server that never confirms a finished transfer
        super().respond(resp, logfun)

    def ftp_RETR(self, file):
        self.from_start = self._restart_position == 0
        return super().ftp_RETR(file)

    def ftp_REST(self, line):
        if "no-rest" in quirks:
            self.respond("502 Command not implemented.")
            return
        super().ftp_REST(line)

    def ftp_QUIT(self, line):
        if "silent-quit" in quirks:
            return  # nor answers a goodbye
        super().ftp_QUIT(line)


class HandedOverActiveDTP(ActiveDTP):
    # pyftpdlib's connector of an active (PORT/EPRT) data connection hands its socket to the
    # data channel but keeps the descriptor's number, and unregisters that number from the IO
    # loop when the session ends or asks for the next data connection. By then the data channel
    # has closed the socket, and the number may belong to another client's new session, which
    # would never be read from again: its client stalls until its time-out. Forgetting the
    # number once the socket is handed over leaves the unregistering to the data channel.
    def handle_connect(self):
        super().handle_connect()
        self._fileno = None


Handler.active_dtp = HandedOverActiveDTP


authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elr")
authorizer.add_anonymous(root)
Handler.authorizer = authorizer
Handler.auth_failed_timeout = 0  # tests try wrong passwords on purpose
Handler.passive_ports = [int(p) for p in passive.split(",")]


class StallingDTPHandler(ThrottledDTPHandler):
    write_limit = 1024  # sends in pieces of 1 KiB, so that it can stop after two

    def _throttle_bandwidth(self, len_chunk, max_speed):
        # Sleeps the way the throttle does, only for much longer, with the connection open.
        self._datacount += len_chunk
        if self._datacount >= 2048 and self._throttler is None:
            self.del_channel()
            self._throttler = self.ioloop.call_later(3600, lambda: None, _errback=self.handle_error)


class RateDTPHandler(ThrottledDTPHandler):
    write_limit = rate

    def __init__(self, sock, cmd_channel):
        super().__init__(sock, cmd_channel)
        self.ac_out_buffer_size = max(1024, min(self.ac_out_buffer_size, rate // 20))

    def _throttle_bandwidth(self, len_chunk, max_speed):
        # The base class's, in tenths of a second rather than seconds: it sends two seconds'
        # worth at once and then sleeps, while a client should see the bytes come steadily.
        self._datacount += len_chunk
        if self._datacount < max_speed / 10:
            return
        self._datacount = 0
        now = time.monotonic()
        if self._timenext > now:
            self.del_channel()
            self._cancel_throttler()
            self._throttler = self.ioloop.call_later(
                self._timenext - now, lambda: self.add_channel(events=self.ioloop.WRITE),
                _errback=self.handle_error)
        self._timenext = max(now, self._timenext) + 0.1

    def send(self, data):
        if "slow-from-start" in quirks and not getattr(self.cmd_channel, "from_start", False):
            return super(ThrottledDTPHandler, self).send(data)  # a later part goes at full speed
        return super().send(data)


if "stalled-data" in quirks:
    Handler.dtp_handler = StallingDTPHandler
elif rate > 0:
    Handler.dtp_handler = RateDTPHandler
FTPServer(("127.0.0.1", int(port)), Handler).serve_forever()
)";

} // namespace

FtpServer::FtpServer(unsigned Quirks, int BytesPerSecond)
    : FFolder("qn-ftp"), FPort(FreeLoopbackPort()) {
    if (::access(Python, X_OK) != 0)
        throw std::runtime_error("no /usr/bin/python3 for pyftpdlib: run ./run.sh deps");
    // The script and the root must exist before the process starts: add_user and add_anonymous
    // refuse a home directory that is missing.
    FFolder.Write("ftpd.py", Script);
    std::filesystem::create_directories(Root());
    std::string Passive;
    // No comma goes before the first port, because the script calls int() on every item and an
    // empty one would raise.
    for (int I = 0; I < 8; ++I) Passive += (I ? "," : "") + std::to_string(FreeLoopbackPort());
    // The "-" matches no quirk and lets each name bring its own comma: StalledData | NoRestart
    // (12) gives "-,stalled-data,no-rest".
    std::string QuirkList = "-";
    if (Quirks & NoTransferComplete) QuirkList += ",no-226";
    if (Quirks & SilentQuit) QuirkList += ",silent-quit";
    if (Quirks & StalledData) QuirkList += ",stalled-data";
    if (Quirks & NoRestart) QuirkList += ",no-rest";
    if (Quirks & SlowFromStart) QuirkList += ",slow-from-start";
    // The script unpacks these eight arguments by position, so their order must stay that of its
    // sys.argv line.
    FProcess.Start({Python, FFolder / "ftpd.py", std::to_string(FPort), Root(), Passive,
                    FFolder / "ftpd.log", User, Password, QuirkList,
                    std::to_string(BytesPerSecond)});
    // A throw here skips ~FtpServer, leaving cleanup to the members' destructors; the message is
    // built first, while the folder with the log is still there.
    if (!WaitForPort(FPort, std::chrono::seconds(10)))
        throw std::runtime_error("pyftpdlib did not start:\n" + Log());
}

// Stops the process before the members go, so that its script, root and log outlive it.
FtpServer::~FtpServer() {
    FProcess.Stop();
}

// Path must begin with "/", or it would run into the port number.
std::string FtpServer::Url(const std::string& Path) const {
    return "ftp://127.0.0.1:" + std::to_string(FPort) + Path;
}

std::string FtpServer::UserUrl(const std::string& Path) const {
    std::string Escaped;
    // Only the space is replaced; a password with "@", "/" or "%" would need more escaping here.
    for (char C : std::string(Password))
        Escaped += C == ' ' ? std::string("%20") : std::string(1, C);
    return "ftp://" + std::string(User) + ":" + Escaped + "@127.0.0.1:" + std::to_string(FPort) +
           Path;
}

// Also works while the server runs. Path is appended to the root as it stands, so it needs its
// leading "/".
std::string FtpServer::AddFile(const std::string& Path, uint64_t Size) const {
    WriteContentFile(Root() + Path, Size);
    return Path;
}

// Reads the file afresh on each call; lines the server writes later appear only in a later call.
std::string FtpServer::Log() const {
    return ReadWholeFile(FFolder / "ftpd.log");
}

} // namespace qn::test
