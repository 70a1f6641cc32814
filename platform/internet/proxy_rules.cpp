#include "platform/internet/proxy_rules.h"

#include "platform/strings.h"

#include <cctype>
#include <cstdlib>
#include <vector>

namespace qn::internet {

namespace {

std::vector<std::string> SplitList(const std::string& Text, const std::string& Separators) {
    std::vector<std::string> Items;
    size_t Start = 0;
    while (Start <= Text.size()) {
        size_t End = Text.find_first_of(Separators, Start);
        if (End == std::string::npos) End = Text.size();
        if (End > Start) Items.push_back(Text.substr(Start, End - Start));
        Start = End + 1;
    }
    return Items;
}

// "*" matches any run of characters; everything else matches itself, ignoring case.
bool WildcardMatch(const char* Pattern, const char* Text) {
    if (*Pattern == '\0') return *Text == '\0';
    if (*Pattern == '*') {
        for (const char* T = Text;; ++T) {
            if (WildcardMatch(Pattern + 1, T)) return true;
            if (*T == '\0') return false;
        }
    }
    if (*Text == '\0') return false;
    if (std::tolower(static_cast<unsigned char>(*Pattern)) !=
        std::tolower(static_cast<unsigned char>(*Text)))
        return false;
    return WildcardMatch(Pattern + 1, Text + 1);
}

std::string WithScheme(const std::string& Proxy) {
    if (Proxy.empty() || Proxy.find("://") != std::string::npos) return Proxy;
    return "http://" + Proxy;
}

// A session's proxy names a web proxy, whatever scheme its name was written with: "https://p"
// in "https=https://p:8080" says which resources go through it, not that it speaks TLS, so that
// an https resource reaches its server through a CONNECT tunnel like any other.
std::string WebProxy(const std::string& Proxy) {
    const size_t Separator = Proxy.find("://");
    if (Separator == std::string::npos) return Proxy;
    if (LowerCaseAscii(Proxy.substr(0, Separator)) == "https")
        return "http" + Proxy.substr(Separator);
    return Proxy;
}

std::string Environment(const char* Name) {
    const char* Value = std::getenv(Name);
    return Value ? Value : "";
}

} // namespace

bool BypassesProxy(const std::string& Bypass, const std::string& Host) {
    for (const std::string& Pattern : SplitList(Bypass, " \t;,")) {
        if (LowerCaseAscii(Pattern) == "<local>") {
            if (Host.find('.') == std::string::npos && Host.find(':') == std::string::npos)
                return true;
        } else if (WildcardMatch(Pattern.c_str(), Host.c_str())) {
            return true;
        }
    }
    return false;
}

bool CoveredByNoProxy(const std::string& NoProxy, const std::string& Host) {
    const std::string Name = LowerCaseAscii(Host);
    for (std::string Entry : SplitList(NoProxy, " \t,")) {
        Entry = LowerCaseAscii(Entry);
        if (Entry == "*") return true;
        if (Entry.front() == '.') Entry.erase(0, 1);
        if (Entry.empty()) continue;
        if (Name == Entry) return true;
        if (Name.size() > Entry.size() &&
            Name.compare(Name.size() - Entry.size(), Entry.size(), Entry) == 0 &&
            Name[Name.size() - Entry.size() - 1] == '.')
            return true;
    }
    return false;
}

std::string ProxyFromList(const std::string& ProxyText, const std::string& Bypass,
                          const std::string& Scheme, const std::string& Host) {
    if (BypassesProxy(Bypass, Host)) return "";
    std::string ForScheme, ForAll;
    for (const std::string& Entry : SplitList(ProxyText, " \t;")) {
        size_t Equals = Entry.find('=');
        if (Equals == std::string::npos) {
            if (ForAll.empty()) ForAll = Entry;
            continue;
        }
        std::string EntryScheme = LowerCaseAscii(Entry.substr(0, Equals));
        std::string Value = Entry.substr(Equals + 1);
        if (EntryScheme == LowerCaseAscii(Scheme) && ForScheme.empty()) ForScheme = Value;
        if (EntryScheme == "socks" && ForAll.empty() && Value.find("://") == std::string::npos)
            ForAll = "socks4://" + Value;
    }
    return WithScheme(WebProxy(ForScheme.empty() ? ForAll : ForScheme));
}

std::string ProxyFromEnvironment(const std::string& Scheme, const std::string& Host) {
    std::string NoProxy = Environment("no_proxy");
    if (NoProxy.empty()) NoProxy = Environment("NO_PROXY");
    if (CoveredByNoProxy(NoProxy, Host)) return "";
    const std::string Lowered = LowerCaseAscii(Scheme);
    std::string Proxy = Environment((Lowered + "_proxy").c_str());
    if (Proxy.empty() && Lowered != "http") {
        Proxy = Environment((UpperCaseAscii(Scheme) + "_PROXY").c_str());
    }
    if (Proxy.empty()) Proxy = Environment("all_proxy");
    if (Proxy.empty()) Proxy = Environment("ALL_PROXY");
    return WithScheme(Proxy);
}

} // namespace qn::internet
