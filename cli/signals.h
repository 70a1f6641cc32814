#pragma once

#include <csignal>

namespace qn::cli {

// The signal (SIGINT or SIGTERM) that asked the downloads to stop; 0 while none did. A second
// one ends the program at once.
extern volatile sig_atomic_t StopSignal;
// Set while the progress lines hide the cursor: an abrupt end shows it again.
extern volatile sig_atomic_t CursorHidden;

// SIGINT and SIGTERM set StopSignal; a closed pipe is a failed write, not the program's end.
void InstallSignalHandlers();

} // namespace qn::cli
