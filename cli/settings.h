#pragma once

// What qnget's options come to for the engine, and the few helpers the session, the listings and
// the reports share.

#include "cli/netrc.h"
#include "cli/options.h"
#include "engine/failure_report.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qn::cli {

// Seconds as the engine's milliseconds: at least 1, at most what an int32_t holds.
int32_t Milliseconds(double Seconds);
// "host[:port]" of a --proxy text, with the scheme the engine expects before it.
void ApplyProxy(const std::string& Text, std::string& Server, int32_t& Port);
// The User-Agent: -A, else "qnget/VERSION".
std::string AgentOf(const TqnGetOptions& Options);
// The login .netrc gives for a URL: only without -u and for a URL that names no user.
std::optional<TqnNetrcLogin> NetrcLoginFor(const TqnGetOptions& Options, const std::string& Url);
// The size of a regular file; -1 when there is none.
int64_t FileSize(const std::string& Name);

// What qnget says after a certificate that is not trusted.
inline constexpr const char* UntrustedHint = "use --cacert FILE, or -k to accept any";
// The exit code of a failure of that cause.
int ExitCodeOf(TqnFailureCause Cause);

} // namespace qn::cli
