#pragma once

#include "util/text_utils.h"

#include <string>

namespace qn::cli {

enum TqnPromptResult { prAnswered, prNoTerminal, prInterrupted };

// Asks for a secret on the controlling terminal (/dev/tty, so that it works with standard input
// and output redirected), without echoing what is typed. The terminal's settings are put back on
// every way out, an interrupt (Ctrl-C) or a termination included; the signal that interrupted is
// given in Signal, and the caller ends the program with it.
TqnPromptResult AskSecret(const std::string& Prompt, std::string& Secret, int& Signal);

} // namespace qn::cli
