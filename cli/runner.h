#pragma once

#include "cli/options.h"

namespace qn::cli {

// Runs what the options ask for (downloads, -I or --if-changed) on the calling thread, which
// dispatches the engine's events, and returns the exit code. Asks for passwords that are
// missing; SIGINT and SIGTERM stop the downloads cleanly.
int Run(TqnGetOptions Options);

} // namespace qn::cli
