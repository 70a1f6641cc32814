#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qn {

enum TqnUrlKind : uint8_t {
    ukUnknown,
    ukFtp,
    ukGopher,
    ukHttp,
    ukHttps,
    ukFile,
    ukNews,
    ukMailto,
};

// The components of a URL: split from a text, completed with defaults, resolved against a base
// and composed again. Parsing is lenient and never fails: the components are found by their
// delimiters in a fixed order, and whatever does not fit lands in another component.
class TqnUrlParser {
public:
    TqnUrlParser() = default;
    // CharSet is the charset of the path's escapes when composing.
    explicit TqnUrlParser(std::string CharSet) : FCharSet(std::move(CharSet)) {}
    virtual ~TqnUrlParser() = default;

    // Copies every component except CharSet.
    virtual void Assign(const TqnUrlParser& Source);

    // Empties every component except CharSet.
    void Clear();
    // Splits the text into components, without defaults.
    void ParseComponents(std::string_view Url);
    // ParseComponents, then "http" for a host without scheme and the scheme's default port.
    void Parse(std::string_view Url);
    // Makes this parser hold the reference resolved against the base URL.
    void ResolveUrl(std::string_view Base, std::string_view Reference);

    TqnUrlKind UrlKind() const;
    static int32_t DefaultPort(std::string_view Scheme);

    // Scheme, credentials, host in its ASCII form and a port other than the scheme's default.
    std::string HostPart() const;
    // Path, query and fragment, percent-encoded.
    std::string PathPart() const;
    std::string FullUrl() const { return HostPart() + PathPart(); }
    // The object name of a request: "*" for the host "*", otherwise PathPart.
    std::string RequestPath() const;
    // The file in the folder that a URL names: the folder (with a trailing delimiter) and the
    // last segment of the URL's path; the folder alone when the URL composes to nothing.
    std::string LocalFileName(std::string_view Url, const std::string& Folder);

    const std::string& Scheme() const { return FScheme; }
    void SetScheme(const std::string& Value) { FScheme = Value; }
    const std::string& Path() const { return FPath; }
    void SetPath(const std::string& Value) { FPath = Value; }
    const std::string& UserName() const { return FUserName; }
    void SetUserName(const std::string& Value) { FUserName = Value; }
    const std::string& Query() const { return FQuery; }
    void SetQuery(const std::string& Value) { FQuery = Value; }
    const std::string& Host() const { return FHost; }
    void SetHost(const std::string& Value) { FHost = Value; }
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& Value) { FPassword = Value; }
    int32_t Port() const { return FPort; }
    void SetPort(int32_t Value) { FPort = Value; }
    const std::string& CharSet() const { return FCharSet; }
    const std::string& Fragment() const { return FFragment; }
    void SetFragment(const std::string& Value) { FFragment = Value; }

private:
    std::string FScheme;
    std::string FPath;
    std::string FUserName;
    std::string FQuery;
    std::string FHost;
    std::string FPassword;
    int32_t FPort = 0;
    std::string FCharSet;
    std::string FFragment;
};

// The path with "." segments removed and each ".." taken back together with the segment before
// it; never above the root. The result always begins with the delimiter.
std::string NormalizePath(std::string_view Path, char Delimiter = '/');

// The URL (or "host:port" text) as it is, but for a password in its user information, which is
// left out together with its ":"; the user name stays. For texts that are kept where others may
// read them.
std::string UrlWithoutPassword(std::string_view Url);

} // namespace qn
