#pragma once

#include <string>

namespace qn {

class TqnCustomInternetControl;

// The proxy a desktop session names in its environment, in the form the window's options hold.
struct TqnEnvironmentProxies {
    std::string HttpServer; // with its scheme when the variable named one other than http
    int HttpPort = 0;
    std::string UserName, Password;
    std::string Bypass; // no_proxy as it stands: hosts and domains separated by commas
    bool Empty() const { return HttpServer.empty() && Bypass.empty(); }
};

// Reads http_proxy and no_proxy (NO_PROXY when the lower-case one is unset). A value that is not
// an address with a host is left out.
TqnEnvironmentProxies ReadEnvironmentProxies();

// Puts the proxies into the control's settings, as defaults the user can change.
void ApplyEnvironmentProxies(const TqnEnvironmentProxies& Proxies,
                             TqnCustomInternetControl* Control);

} // namespace qn
