#pragma once

#include <string>

namespace qn::internet {

// The proxy a request to Scheme://Host takes, as a URL for libcurl ("http://host:port"), or empty
// for a direct connection.

// From a session's proxy text: "host:port" for every scheme, or entries "scheme=proxy" separated
// by blanks or ";" (the entry of the request's scheme first, then one without a scheme). Hosts
// matching the bypass list (patterns with "*", "<local>" for names without a dot) go direct.
// A proxy written "https://host" is a web proxy like "http://host": https resources go through
// it in a CONNECT tunnel.
std::string ProxyFromList(const std::string& ProxyText, const std::string& Bypass,
                          const std::string& Scheme, const std::string& Host);

// From the environment, as Linux tools read it: <scheme>_proxy (HTTP_PROXY is never read for
// http, a server-side variable can set it), then all_proxy; no_proxy lists domains that go direct.
std::string ProxyFromEnvironment(const std::string& Scheme, const std::string& Host);

// True when Host matches a pattern of the bypass list.
bool BypassesProxy(const std::string& Bypass, const std::string& Host);
// True when Host is covered by a no_proxy value ("*", or domains with or without a leading dot).
bool CoveredByNoProxy(const std::string& NoProxy, const std::string& Host);

} // namespace qn::internet
