// qndemo-server: the local demo server on its own. It prints where it listens and what it serves,
// then runs until SIGINT, SIGTERM or SIGHUP, or until its standard input closes (so a script that
// holds a pipe to it cannot leave it behind), and then removes everything it made.

#include "demo/demo_server.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// The defaults in this text repeat those of TqnDemoOptions, so a change there needs one here.
const char* const Usage =
    "Usage: qndemo-server [--seed N] [--rate BYTES_PER_SECOND] [--size BYTES]...\n"
    "Serves generated files, their SHA-256 list and a news page over HTTP on 127.0.0.1 only.\n"
    "\n"
    "  --seed N       the files' content is fixed by this number (default 2024)\n"
    "  --rate N       bytes per second per connection, 0 for no limit (default 2097152)\n"
    "  --size N       a file of N bytes; a suffix K or M counts KiB or MiB; may be repeated\n"
    "                 (default 1M, 8M and 32M)\n"
    "  --help         this text\n"
    "\n"
    "Prints \"base URL\", one \"file URL SIZE SHA256\" line per file, \"news URL\", \"sums URL\"\n"
    "and \"ready\", then runs until SIGINT, SIGTERM or SIGHUP, or until standard input closes\n"
    "(started with </dev/null it stops at once).\n";

// Value is set only on success: "64K" gives 65536. The first character must be a digit because
// stoull would also take leading blanks and a sign, and turn "-1" into a huge number.
bool ParseAmount(const std::string& Text, uint64_t& Value) {
    if (Text.empty() || Text[0] < '0' || Text[0] > '9') return false;
    size_t End = 0;
    unsigned long long Number = 0;
    try {
        Number = std::stoull(Text, &End);
    } catch (const std::exception&) {
        return false;
    }
    uint64_t Unit = 1;
    // End is the index after the last digit, so the whole rest must be a known suffix: "10KB" is
    // refused.
    std::string Suffix = Text.substr(End);
    if (Suffix == "K" || Suffix == "k")
        Unit = 1024;
    else if (Suffix == "M" || Suffix == "m")
        Unit = 1024 * 1024;
    else if (!Suffix.empty())
        return false;
    // Divides first, since the product itself would wrap. With M the largest number accepted is
    // 2^44 - 1.
    if (Number > UINT64_MAX / Unit) return false;
    Value = Number * Unit;
    return true;
}

// Exit code 2 marks a wrong command line; failures while running give 1.
int UsageError(const std::string& Message) {
    std::fprintf(stderr, "qndemo-server: %s\nTry 'qndemo-server --help'.\n", Message.c_str());
    return 2;
}

} // namespace

int main(int Argc, char** Argv) {
    qn::TqnDemoOptions Options;
    bool SizesGiven = false;
    for (int I = 1; I < Argc; ++I) {
        const std::string Option = Argv[I];
        if (Option == "--help" || Option == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (Option != "--seed" && Option != "--rate" && Option != "--size")
            return UsageError("unknown option " + Option);
        if (I + 1 >= Argc) return UsageError(Option + " needs a value");
        uint64_t Value = 0;
        if (!ParseAmount(Argv[++I], Value))
            return UsageError("not a number for " + Option + ": " + Argv[I]);
        if (Option == "--seed") {
            Options.Seed = Value;
        } else if (Option == "--rate") {
            Options.RateBytesPerSecond = Value;
        } else {
            // The first --size drops the default sizes and later ones add to the list.
            if (!SizesGiven) Options.Sizes.clear();
            SizesGiven = true;
            Options.Sizes.push_back(Value);
        }
    }

    // The signals are taken through a descriptor, waited for along with standard input; they
    // are blocked before the server starts so that none is lost in between.
    sigset_t Stops;
    sigemptyset(&Stops);
    for (int Signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&Stops, Signal);
    // A signalfd delivers only what is blocked. Unblocked, the default action would end the
    // process before the server's destructor could remove the folder.
    sigprocmask(SIG_BLOCK, &Stops, nullptr);
    const int Signals = signalfd(-1, &Stops, SFD_CLOEXEC);
    if (Signals < 0) {
        std::fprintf(stderr, "qndemo-server: signalfd: %s\n", std::strerror(errno));
        return 1;
    }
    // Without this, printing to a closed pipe would kill the process and skip the clean-up.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        // The server lives inside the try block, so its destructor stops nginx whether the loop
        // below breaks or something throws.
        qn::TqnDemoServer Server(Options);
        std::printf("base %s\n", Server.BaseUrl().c_str());
        for (const qn::TqnDemoFile& File : Server.Files())
            std::printf("file %s %llu %s\n", File.Url.c_str(),
                        static_cast<unsigned long long>(File.Size), File.Sha256.c_str());
        std::printf("news %s\nsums %s\nready\n", Server.NewsUrl().c_str(),
                    Server.ChecksumsUrl().c_str());
        // Output to a pipe is held in a buffer, so a script waiting for "ready" would not see it
        // without the flush.
        std::fflush(stdout);

        pollfd Waits[2] = {{Signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        for (;;) {
            if (poll(Waits, 2, -1) < 0) {
                // An interrupted wait is no failure; the poll is repeated.
                if (errno == EINTR) continue;
                throw qn::EqnDemoServerError("poll: " + std::string(std::strerror(errno)));
            }
            if (Waits[0].revents & POLLIN) break;
            if (Waits[1].revents & POLLNVAL) {
                // poll skips a negative descriptor, while an invalid one would make it return at
                // once each time.
                Waits[1].fd = -1; // no standard input at all: only a signal stops it
            } else if (Waits[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                char Buffer[512];
                // Input is read and thrown away. POLLHUP may come with data still in the pipe, so
                // only a read of 0 bytes or a real error ends the run.
                ssize_t Count = read(STDIN_FILENO, Buffer, sizeof Buffer);
                if (Count == 0 || (Count < 0 && errno != EINTR && errno != EAGAIN)) break;
            }
        }
    } catch (const std::exception& E) {
        std::fprintf(stderr, "qndemo-server: %s\n", E.what());
        return 1;
    }
    return 0;
}
