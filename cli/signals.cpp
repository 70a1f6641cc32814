#include "cli/signals.h"

#include <unistd.h>

namespace qn::cli {

volatile sig_atomic_t StopSignal = 0;
volatile sig_atomic_t CursorHidden = 0;

namespace {

extern "C" void OnStopSignal(int Signal) {
    if (StopSignal != 0) {
        // A second signal: the user does not want to wait for a clean stop.
        if (CursorHidden) (void)!::write(STDERR_FILENO, "\x1b[?25h\n", 7);
        ::_exit(128 + Signal);
    }
    StopSignal = Signal;
}

} // namespace

void InstallSignalHandlers() {
    struct sigaction Action {};
    Action.sa_handler = OnStopSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &Action, nullptr);
    sigaction(SIGTERM, &Action, nullptr);
    // A closed pipe on stdout is a failed write, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace qn::cli
