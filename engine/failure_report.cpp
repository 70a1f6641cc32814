/*
 * Turns an error code and its raw text into a category and a sentence a user can read.
 * DescribeLastError takes the newest entry of an item's error list and passes it to
 * DescribeItemFailure, which collects the host, local file, detail and status phrase around it.
 * DescribeFailure then decides from the code, the text and those facts alone, without touching the
 * item, so it can be called wherever the facts are known. The helpers before it pick system error
 * numbers and quoted server replies out of the text, so the wording of those texts matters here.
 */
#include "engine/failure_report.h"

#include "engine/custom_threader.h"
#include "engine/internet_item.h"
#include "inet/internet_error.h"
#include "platform/internet/internet_client.h"
#include "util/url_parser.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <netdb.h>

namespace qn {

namespace {

// "HOST" for texts that name it, or nothing when it is unknown.
std::string On(const std::string& Host) {
    // The separator belongs to the result, so callers append it directly: host "mirror1" gives
    // "Could not resolve host: mirror1", and an empty host leaves the sentence whole.
    return Host.empty() ? std::string() : ": " + Host;
}

// The last number of a text such as "FileCreate error: 13": the system's error number of a file
// operation; 0 when the text does not end so.
int TrailingSystemError(const std::string& Text) {
    // The last marker counts, since a file name earlier in the text may contain the same words. In
    // "FileCreate error: 13" it is found at 10, its 8 characters are skipped, and "13" is left.
    const size_t Marker = Text.rfind(" error: ");
    if (Marker == std::string::npos) return 0;
    const std::string Number = Text.substr(Marker + 8);
    // Six digits at most keep the value well inside an int for atoi. Anything but digits, even a
    // trailing space, makes the whole text count as having no number.
    if (Number.empty() || Number.size() > 6) return 0;
    for (char C : Number)
        if (!std::isdigit(static_cast<unsigned char>(C))) return 0;
    return std::atoi(Number.c_str());
}

// The server's reply that an FTP failure quotes after "Additional info: ", or "".
std::string QuotedReply(const std::string& Text) {
    const std::string Marker = std::string(SAdditionalInfo) + ": ";
    // The search runs from the end, so if the marker occurs twice only what follows the last one
    // is returned.
    const size_t At = Text.rfind(Marker);
    std::string Reply = At == std::string::npos ? std::string() : Text.substr(At + Marker.size());
    // Replies may end in a line break, which would otherwise land in the middle of a message. The
    // cast is needed because isspace is undefined for negative char values.
    while (!Reply.empty() && std::isspace(static_cast<unsigned char>(Reply.back())))
        Reply.pop_back();
    return Reply;
}

// Tests for a three-digit code of one class: with '5', "550 No such file" passes, while "55" and
// "5x0" do not. The length is checked first, so the indexing stays inside the string.
bool StartsWithReplyCode(const std::string& Reply, char Class) {
    return Reply.size() >= 3 && Reply[0] == Class &&
           std::isdigit(static_cast<unsigned char>(Reply[1])) &&
           std::isdigit(static_cast<unsigned char>(Reply[2]));
}

// Builds "What (Detail): hint", leaving out whichever part is empty, so each certificate failure
// reads alike and falls under fcTls.
TqnFailure Certificate(const std::string& What, const TqnFailureFacts& Facts) {
    std::string Text = What;
    if (!Facts.Detail.empty()) Text += " (" + Facts.Detail + ")";
    if (!Facts.UntrustedHint.empty()) Text += ": " + Facts.UntrustedHint;
    return {fcTls, Text};
}

} // namespace

// Gives an empty string, not null, for a status it does not list, so the result can go straight
// into a std::string. The literals live for the whole program and need no freeing.
const char* HttpReasonPhrase(int32_t Status) {
    switch (Status) {
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Content";
    case 425:
        return "Too Early";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 507:
        return "Insufficient Storage";
    case 511:
        return "Network Authentication Required";
    default:
        return "";
    }
}

// The category and the text are chosen together. Codes 300 to 599 are taken as HTTP statuses
// before the switch is reached, so a case label in that range would never be used.
TqnFailure DescribeFailure(const std::string& Text, int32_t Code, const TqnFailureFacts& Facts) {
    if (Code >= 300 && Code <= 599) {
        // An answer of the server: its status and reason, the server's own phrase first.
        std::string Reason = Facts.StatusText.empty() ? HttpReasonPhrase(Code) : Facts.StatusText;
        // An unlisted status without a phrase stays a bare number: 404 becomes "404 Not Found",
        // but 599 just "599".
        std::string Said = std::to_string(Code) + (Reason.empty() ? "" : " " + Reason);
        // Must come before the split at 400, which would otherwise file both under fcServerAnswer.
        if (Code == 401 || Code == 407) return {fcAuthentication, Said};
        return {Code < 400 ? fcProtocol : fcServerAnswer, Said};
    }
    switch (Code) {
    case 0: {
        // The engine's own failures: a file here (with the system's words and its name), or a
        // text that already speaks plainly.
        if (!Facts.Detail.empty()) return {fcLocalFile, Facts.Detail};
        // Zero means no number was found, so such a text falls through to the generic answer
        // below.
        if (const int Error = TrailingSystemError(Text)) {
            std::string Said = std::strerror(Error);
            if (!Facts.LocalFile.empty()) Said += ": " + Facts.LocalFile;
            return {fcLocalFile, Said};
        }
        return {fcGeneric, Text.empty() ? std::string("failed") : Text};
    }
    case RequestTimeoutCode:
    case static_cast<int32_t>(ERROR_INTERNET_TIMEOUT):
        // A resolver's temporary failure can arrive under a timeout code, and only the detail
        // tells it apart. The comparison is with the exact text of gai_strerror, so a reworded or
        // prefixed detail would be reported as a connection time-out.
        if (Facts.Detail == gai_strerror(EAI_AGAIN))
            return {fcNetwork,
                    "Could not resolve host" + On(Facts.Host) + " (" + Facts.Detail + ")"};
        return {fcNetwork, "Connection timed out"};
    case static_cast<int32_t>(ERROR_INTERNET_NAME_NOT_RESOLVED):
        return {fcNetwork, "Could not resolve host" + On(Facts.Host)};
    case static_cast<int32_t>(ERROR_INTERNET_CANNOT_CONNECT):
        return {fcNetwork, Facts.Detail.empty() ? "Could not connect" + On(Facts.Host)
                                                : Facts.Detail + On(Facts.Host)};
    // CheckEndOfData of the download worker raises this code too, when the data stops before a
    // segment of known size is complete.
    case static_cast<int32_t>(ERROR_INTERNET_CONNECTION_ABORTED):
        return {fcNetwork, "The server closed the connection before the end"};
    case static_cast<int32_t>(ERROR_INTERNET_CONNECTION_RESET):
        return {fcNetwork, "Connection reset by the server"};
    case static_cast<int32_t>(ERROR_INTERNET_OPERATION_CANCELLED):
        return {fcGeneric, "Cancelled"};
    case static_cast<int32_t>(ERROR_INTERNET_INVALID_CA):
        return Certificate("The server's certificate is not trusted", Facts);
    case static_cast<int32_t>(ERROR_INTERNET_SEC_CERT_DATE_INVALID):
        return Certificate("The server's certificate is out of date", Facts);
    case static_cast<int32_t>(ERROR_INTERNET_SEC_CERT_CN_INVALID):
        return Certificate("The server's certificate is for another name than" +
                               (Facts.Host.empty() ? std::string(" this one") : " " + Facts.Host),
                           Facts);
    case static_cast<int32_t>(ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED):
        return {fcTls, "The server asks for a client certificate"};
    case static_cast<int32_t>(ERROR_INTERNET_SECURITY_CHANNEL_ERROR):
        return {fcTls, "The secure connection failed" +
                           (Facts.Detail.empty() ? std::string() : ": " + Facts.Detail)};
    case static_cast<int32_t>(ERROR_HTTP_REDIRECT_FAILED):
        return {fcProtocol, "Too many redirects (a loop?)"};
    case static_cast<int32_t>(ERROR_INTERNET_INVALID_URL):
        return {fcGeneric, "Not a valid URL"};
    case static_cast<int32_t>(ERROR_INTERNET_UNRECOGNIZED_SCHEME):
    case UnsupportedSchemeCode:
        return {fcProtocol, "Unsupported URL scheme"};
    case static_cast<int32_t>(ERROR_HTTP_INVALID_SERVER_RESPONSE):
    case static_cast<int32_t>(ERROR_HTTP_INVALID_HEADER):
    case static_cast<int32_t>(ERROR_HTTP_HEADER_NOT_FOUND):
        return {fcProtocol, "The server's answer cannot be read"};
    // These are raised with finished sentences, so the text is passed on unchanged and only the
    // category is added.
    case RangeIgnoredCode:
    case ResourceChangedCode:
        return {fcProtocol, Text};
    case static_cast<int32_t>(ERROR_INTERNET_LOGIN_FAILURE): {
        const std::string Reply = QuotedReply(Text);
        return {fcAuthentication, "Login refused" + (Reply.empty() ? "" : ": " + Reply)};
    }
    case static_cast<int32_t>(ERROR_INTERNET_EXTENDED_ERROR): {
        // An FTP server's reply, or libcurl's words where no reply explains it.
        const std::string Reply = QuotedReply(Text);
        // FTP replies of class 4 and 5 are refusals by the server, so "550 No such file" is shown
        // as its answer. A reply of another class, or none, counts as a protocol failure.
        if (StartsWithReplyCode(Reply, '4') || StartsWithReplyCode(Reply, '5'))
            return {fcServerAnswer, Reply};
        return {fcProtocol, Reply.empty() ? Text : Reply};
    }
    default:
        return {fcGeneric, Text.empty() ? std::string("failed") : Text};
    }
}

TqnFailure DescribeItemFailure(const TqnInternetItem& Item, const std::string& Text, int32_t Code,
                               const std::string& Detail, const std::string& UntrustedHint) {
    TqnFailureFacts Facts;
    TqnUrlParser Url;
    Url.Parse(Item.URL());
    Facts.Host = Url.Host();
    Facts.LocalFile = Item.LocalFile();
    Facts.Detail = Detail;
    Facts.UntrustedHint = UntrustedHint;
    // The phrase is used only when the stored answer has the failing status; otherwise the "OK" of
    // an earlier 200 could be printed beside a 404.
    if (const TqnResourceInfo* Info = Item.ResourceInfo(); Info && Info->StatusCode() == Code)
        Facts.StatusText = Info->StatusText();
    return DescribeFailure(Text, Code, Facts);
}

TqnFailure DescribeLastError(const TqnInternetItem& Item, const std::string& UntrustedHint) {
    const TqnErrorList* Errors = Item.Errors();
    const int Last = Errors->Count() - 1;
    if (Last < 0) return {fcGeneric, "failed"};
    // The list's object slot holds the error code itself, not an address, and must never be
    // dereferenced. Going through intptr_t lets the pointer-sized value be narrowed to 32 bits.
    const auto Code = static_cast<int32_t>(reinterpret_cast<intptr_t>(Errors->Objects(Last)));
    return DescribeItemFailure(Item, Errors->Messages(Last), Code, Item.LastErrorDetail(),
                               UntrustedHint);
}

} // namespace qn
