#include "cli/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace qn::cli {

namespace {

volatile sig_atomic_t PromptSignal = 0;

extern "C" void OnPromptSignal(int Signal) {
    PromptSignal = Signal;
}

void WriteAll(int Descriptor, const std::string& Text) {
    size_t Done = 0;
    while (Done < Text.size()) {
        const ssize_t Written = ::write(Descriptor, Text.data() + Done, Text.size() - Done);
        if (Written < 0 && errno == EINTR) continue;
        if (Written <= 0) return;
        Done += static_cast<size_t>(Written);
    }
}

// The signals that end a prompt, with their handlers put back when the prompt ends.
class PromptSignals {
public:
    PromptSignals() {
        struct sigaction Action {};
        Action.sa_handler = OnPromptSignal;
        sigemptyset(&Action.sa_mask);
        Action.sa_flags = 0; // no SA_RESTART: a read on the terminal returns with EINTR
        PromptSignal = 0;
        for (int I = 0; I < Count; ++I) sigaction(Ending[I], &Action, &FOld[I]);
        // Stopped with echo off, the shell would get a terminal that hides what is typed.
        struct sigaction Ignore {};
        Ignore.sa_handler = SIG_IGN;
        sigemptyset(&Ignore.sa_mask);
        sigaction(SIGTSTP, &Ignore, &FOldStop);
    }
    ~PromptSignals() {
        for (int I = 0; I < Count; ++I) sigaction(Ending[I], &FOld[I], nullptr);
        sigaction(SIGTSTP, &FOldStop, nullptr);
    }
    PromptSignals(const PromptSignals&) = delete;
    PromptSignals& operator=(const PromptSignals&) = delete;

private:
    static constexpr int Count = 4;
    static constexpr int Ending[Count] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction FOld[Count] {};
    struct sigaction FOldStop {};
};

} // namespace

TqnPromptResult AskSecret(const std::string& Prompt, std::string& Secret, int& Signal) {
    Secret.clear();
    Signal = 0;
    const int Terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Terminal < 0) return prNoTerminal;
    struct termios Old {};
    if (::tcgetattr(Terminal, &Old) != 0) {
        ::close(Terminal);
        return prNoTerminal;
    }
    TqnPromptResult Result = prAnswered;
    {
        PromptSignals Signals;
        struct termios Silent = Old;
        Silent.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK));
        Silent.c_lflag |= ICANON;
        // Silent before the question is seen: nothing typed in answer is ever echoed.
        ::tcsetattr(Terminal, TCSAFLUSH, &Silent);
        WriteAll(Terminal, Prompt);
        for (;;) {
            // A signal may come between a look at the flag and a read that would then wait for
            // ever (an interrupt also empties the line): the read waits only when there is input.
            if (PromptSignal != 0) {
                Result = prInterrupted;
                Signal = PromptSignal;
                break;
            }
            pollfd Ready{Terminal, POLLIN, 0};
            if (::poll(&Ready, 1, 100) <= 0) continue;
            char C;
            const ssize_t Read = ::read(Terminal, &C, 1);
            if (Read < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (Read <= 0 || C == '\n' || C == '\r') break;
            Secret += C;
        }
        ::tcsetattr(Terminal, TCSAFLUSH, &Old);
        WriteAll(Terminal, "\n");
    }
    ::close(Terminal);
    if (Result != prAnswered) WipeSecret(Secret);
    return Result;
}

} // namespace qn::cli
