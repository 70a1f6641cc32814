#include "util/url_parser.h"

#include "platform/strings.h"
#include "util/file_names.h"
#include "util/idn.h"
#include "util/url_encoding.h"

#include <charconv>
#include <vector>

namespace qn {

namespace {

// A whole text read as a decimal number; 0 when it is not one or does not fit.
int32_t DecimalOrZero(std::string_view Text) {
    int32_t Value = 0;
    auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Error != std::errc() || End != Text.data() + Text.size()) return 0;
    return Value;
}

bool StartsWithMailto(std::string_view Text) {
    return Text.size() > 6 && SameTextAscii(Text.substr(0, 7), "mailto:");
}

} // namespace

void TqnUrlParser::Assign(const TqnUrlParser& Source) {
    FScheme = Source.FScheme;
    FPath = Source.FPath;
    FUserName = Source.FUserName;
    FQuery = Source.FQuery;
    FHost = Source.FHost;
    FPassword = Source.FPassword;
    FPort = Source.FPort;
    FFragment = Source.FFragment;
}

void TqnUrlParser::Clear() {
    FScheme.clear();
    FPath.clear();
    FUserName.clear();
    FQuery.clear();
    FHost.clear();
    FPassword.clear();
    FPort = 0;
    FFragment.clear();
}

void TqnUrlParser::ParseComponents(std::string_view Url) {
    Clear();
    std::string_view Text = Url;

    if (auto Hash = Text.find('#'); Hash != std::string_view::npos) {
        FFragment = Text.substr(Hash);
        Text = Text.substr(0, Hash);
    }
    if (auto Question = Text.find('?'); Question != std::string_view::npos) {
        FQuery = Text.substr(Question);
        Text = Text.substr(0, Question);
    }
    if (auto Separator = Text.find("://"); Separator != std::string_view::npos) {
        FScheme = LowerCaseAscii(Text.substr(0, Separator));
        Text = Text.substr(Separator + 3);
    } else if (StartsWithMailto(Text)) {
        FScheme = "mailto";
        Text = Text.substr(7);
    }
    if (auto Slash = Text.find('/'); Slash != std::string_view::npos) {
        // "./" and "../" at the start of a relative reference belong to its path.
        if (Slash > 0 && Text[Slash - 1] == '.') {
            --Slash;
            if (Slash > 0 && Text[Slash - 1] == '.') --Slash;
        }
        FPath = Text.substr(Slash);
        Text = Text.substr(0, Slash);
    }
    if (auto At = Text.find('@'); At != std::string_view::npos) {
        std::string_view User = Text.substr(0, At);
        Text = Text.substr(At + 1);
        if (auto Colon = User.find(':'); Colon != std::string_view::npos) {
            FPassword = User.substr(Colon + 1);
            User = User.substr(0, Colon);
        }
        FUserName = User;
    }
    // The colons of an IPv6 literal ("[::1]") are not the port's; the port follows its "]".
    size_t PortFrom = 0;
    if (!Text.empty() && Text[0] == '[') {
        if (auto Close = Text.find(']'); Close != std::string_view::npos) PortFrom = Close + 1;
    }
    if (auto Colon = Text.find(':', PortFrom); Colon != std::string_view::npos) {
        FPort = DecimalOrZero(Text.substr(Colon + 1));
        Text = Text.substr(0, Colon);
    }
    FHost = Text;
}

void TqnUrlParser::Parse(std::string_view Url) {
    ParseComponents(Url);
    if (FScheme.empty() && !FHost.empty()) FScheme = "http";
    if (FPort == 0) FPort = DefaultPort(FScheme);
}

void TqnUrlParser::ResolveUrl(std::string_view Base, std::string_view Reference) {
    if (Base.empty() && Reference.empty()) {
        Clear();
        return;
    }
    TqnUrlParser BaseUrl(FCharSet);
    BaseUrl.Parse(Base);
    ParseComponents(Reference);
    const bool OwnScheme = !FScheme.empty();
    const bool OnlyQueryOrFragment = !OwnScheme && FHost.empty() && FPath.empty();

    // Without "://" the first segment of a relative path was read as a host.
    if (!BaseUrl.FScheme.empty() && !OwnScheme && !FHost.empty()) {
        if (!FPath.empty() && FPath[0] != '/') FPath.insert(FPath.begin(), '/');
        FPath = FHost + FPath;
        FHost.clear();
    }
    if (!OwnScheme && !BaseUrl.FScheme.empty()) {
        FScheme = BaseUrl.FScheme;
        FHost = BaseUrl.FHost;
        FUserName = BaseUrl.FUserName;
        FPassword = BaseUrl.FPassword;
        // The same server, so the same port as the base, also when that is not the default.
        FPort = BaseUrl.FPort;
    }
    if (FScheme.empty() && !FHost.empty()) FScheme = "http";

    std::string_view BasePath = BaseUrl.FPath;
    std::string PathText;
    if (OwnScheme) {
        // An absolute URL keeps its own path; one that ends with its host has none.
        if (FPath.empty()) {
            if (FPort == 0) FPort = DefaultPort(FScheme);
            return;
        }
        PathText = FPath[0] == '/' ? FPath.substr(1) : FPath;
    } else if (!FPath.empty() && FPath[0] == '/') {
        PathText = FPath.substr(1);
    } else if (OnlyQueryOrFragment) {
        // Only a query or a fragment: the base document itself.
        PathText = BasePath.empty() ? std::string() : std::string(BasePath.substr(1));
    } else {
        auto LastSlash = BasePath.rfind('/');
        if (LastSlash != std::string_view::npos) PathText = BasePath.substr(1, LastSlash);
        PathText += FPath;
    }
    FPath = NormalizePath(PathText, '/');
    if (FPort == 0) FPort = DefaultPort(FScheme);
}

TqnUrlKind TqnUrlParser::UrlKind() const {
    if (FScheme == "ftp") return ukFtp;
    if (FScheme == "gopher") return ukGopher;
    if (FScheme == "http") return ukHttp;
    if (FScheme == "https") return ukHttps;
    if (FScheme == "file") return ukFile;
    if (FScheme == "news") return ukNews;
    if (FScheme == "mailto") return ukMailto;
    return ukUnknown;
}

int32_t TqnUrlParser::DefaultPort(std::string_view Scheme) {
    if (Scheme == "ftp") return 21;
    if (Scheme == "gopher") return 70;
    if (Scheme == "http") return 80;
    if (Scheme == "https") return 443;
    if (Scheme == "mailto") return 25;
    return 0;
}

std::string TqnUrlParser::HostPart() const {
    std::string Result;
    if (LowerCaseAscii(FScheme) == "mailto")
        Result = "mailto:";
    else if (!FScheme.empty())
        Result = FScheme + "://";
    if (!FHost.empty()) {
        if (!FUserName.empty()) {
            Result += FUserName;
            if (!FPassword.empty()) Result += ':' + FPassword;
            Result += '@';
        }
        Result += TqnIdnTranslator::EncodeHost(FHost);
    }
    if (FPort != 0 && FPort != DefaultPort(FScheme)) Result += ':' + std::to_string(FPort);
    return Result;
}

std::string TqnUrlParser::PathPart() const {
    const bool LeadingSlash = (!FHost.empty() && FPath.empty() && FScheme != "mailto") ||
                              (!FPath.empty() && FPath[0] != '/');
    std::string Text(LeadingSlash ? 1 : 0, '/');
    Text += FPath;
    if (!FQuery.empty() && FQuery[0] != '?') Text += '?';
    Text += FQuery;
    Text = UrlEncode(Text, FCharSet);
    if (!FFragment.empty()) {
        std::string_view Fragment = FFragment;
        if (Fragment[0] == '#') Fragment.remove_prefix(1);
        Text += '#' + UrlEncode(Fragment, FCharSet);
    }
    return Text;
}

std::string TqnUrlParser::RequestPath() const {
    return FHost == "*" ? "*" : PathPart();
}

std::string TqnUrlParser::LocalFileName(std::string_view Url, const std::string& Folder) {
    Parse(Url);
    if (FullUrl().empty()) return Folder;
    auto LastSlash = FPath.rfind('/');
    std::string Name = LastSlash == std::string::npos ? FPath : FPath.substr(LastSlash + 1);
    // "." and ".." would name the folder itself or its parent, not a file in it.
    if (Name == "." || Name == "..") Name.clear();
    return EnsureTrailingBackslash(Folder) + Name;
}

std::string NormalizePath(std::string_view Path, char Delimiter) {
    if (!Path.empty() && Path[0] == Delimiter) Path.remove_prefix(1);
    std::vector<std::string_view> Segments;
    size_t Start = 0;
    while (true) {
        size_t End = Path.find(Delimiter, Start);
        if (End == std::string_view::npos) {
            Segments.push_back(Path.substr(Start));
            break;
        }
        Segments.push_back(Path.substr(Start, End - Start));
        Start = End + 1;
    }
    // A path that ends in "." or ".." names a folder, so it keeps a trailing delimiter.
    if (Segments.back() == "." || Segments.back() == "..") Segments.emplace_back();

    std::vector<std::string_view> Kept;
    for (std::string_view Segment : Segments) {
        if (Segment == ".") continue;
        if (Segment == "..") {
            if (!Kept.empty()) Kept.pop_back();
            continue;
        }
        Kept.push_back(Segment);
    }
    std::string Result;
    for (std::string_view Segment : Kept) {
        Result += Delimiter;
        Result += Segment;
    }
    return Result.empty() ? std::string(1, Delimiter) : Result;
}

std::string UrlWithoutPassword(std::string_view Url) {
    const size_t SchemeEnd = Url.find("://");
    const size_t AuthorityStart = SchemeEnd == std::string_view::npos ? 0 : SchemeEnd + 3;
    size_t AuthorityEnd = Url.find_first_of("/?#", AuthorityStart);
    if (AuthorityEnd == std::string_view::npos) AuthorityEnd = Url.size();
    const std::string_view Authority = Url.substr(AuthorityStart, AuthorityEnd - AuthorityStart);
    const size_t At = Authority.rfind('@');
    if (At == std::string_view::npos) return std::string(Url);
    const size_t Colon = Authority.substr(0, At).find(':');
    if (Colon == std::string_view::npos) return std::string(Url);
    std::string Result(Url.substr(0, AuthorityStart + Colon));
    Result += Url.substr(AuthorityStart + At);
    return Result;
}

} // namespace qn
