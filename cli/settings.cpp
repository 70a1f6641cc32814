/*
 * Turns option values into the forms the engine's settings take, and failure causes into exit
 * codes. The functions keep no state and can be called in any order; a missing login or file is
 * told by an empty optional or -1.
 */
#include "cli/settings.h"

#include "util/url_parser.h"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

#ifndef QN_VERSION
#define QN_VERSION "0.0.0"
#endif

namespace qn::cli {

// Limited before the cast, since converting a double beyond int32_t is undefined. 0 gives 1 ms.
int32_t Milliseconds(double Seconds) {
    return static_cast<int32_t>(std::max(1.0, std::min(Seconds * 1000, 2147483647.0)));
}

void ApplyProxy(const std::string& Text, std::string& Server, int32_t& Port) {
    std::string Rest = Text;
    std::string Scheme = "http";
    if (const size_t At = Rest.find("://"); At != std::string::npos) {
        Scheme = Rest.substr(0, At);
        Rest.erase(0, At + 3);
    }
    Rest = Rest.substr(0, Rest.find_first_of("/?#"));
    Port = 1080; // curl's default proxy port
    const size_t Colon = Rest.rfind(':');
    // A colon with a bracket after it belongs to an IPv6 address: "[::1]" keeps port 1080,
    // "[::1]:3128" gives 3128.
    if (Colon != std::string::npos && Rest.find(']', Colon) == std::string::npos) {
        Port = std::atoi(Rest.c_str() + Colon + 1);
        Rest.erase(Colon);
    }
    Server = Scheme + "://" + Rest;
}

std::string AgentOf(const TqnGetOptions& Options) {
    return Options.UserAgent.empty() ? std::string("qnget/") + QN_VERSION : Options.UserAgent;
}

std::optional<TqnNetrcLogin> NetrcLoginFor(const TqnGetOptions& O, const std::string& Url) {
    if (!O.User.empty() || O.NetrcText.empty()) return std::nullopt;
    TqnUrlParser Parser;
    Parser.Parse(Url);
    if (!Parser.UserName().empty()) return std::nullopt;
    return NetrcLogin(O.NetrcText, Parser.Host());
}

// Anything but a regular file gives -1, which keeps it apart from an empty file's 0.
int64_t FileSize(const std::string& Name) {
    struct stat Info {};
    if (::stat(Name.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode)) return -1;
    return Info.st_size;
}

int ExitCodeOf(TqnFailureCause Cause) {
    switch (Cause) {
    case fcLocalFile:
        return ExitLocalFile;
    case fcNetwork:
        return ExitNetwork;
    case fcTls:
        return ExitTls;
    case fcAuthentication:
        return ExitAuthentication;
    case fcProtocol:
        return ExitProtocol;
    case fcServerAnswer:
        return ExitServerError;
    case fcGeneric:
        break;
    }
    return ExitFailed;
}

} // namespace qn::cli
