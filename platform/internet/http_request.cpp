/*
 * Carries one HTTP request through libcurl and answers queries about its reply. Send turns the
 * stored parts into libcurl options and runs the transfer, during which OnHeaderLine gathers
 * header lines into blocks. A block that libcurl may follow up, such as a redirect, is held as a
 * candidate; other answers, interim ones aside, go to TakeFinalHeader, and Send promotes a
 * candidate once its body starts or the transfer ends. QueryInfo and SetFilePointer refuse to work
 * until Send has succeeded. StateLock is held while the final header is replaced and while
 * QueryInfo reads it.
 */
#include "platform/internet/http_request.h"

#include "platform/strings.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <strings.h>

namespace qn::internet {

namespace {

// The schemes servers took a login with, by "scheme://host:port user", for this process.
std::mutex AuthLock;
std::map<std::string, unsigned long> KnownAuth;

} // namespace

// CURLAUTH_ANY makes libcurl ask without the login first and pick a scheme from the challenge; a
// remembered scheme saves that round trip.
unsigned long HttpRequest::KnownServerAuth(const std::string& Key) {
    std::lock_guard<std::mutex> Guard(AuthLock);
    const auto Found = KnownAuth.find(Key);
    return Found == KnownAuth.end() ? CURLAUTH_ANY : Found->second;
}

void HttpRequest::RememberServerAuth(const std::string& Key, unsigned long Scheme) {
    std::lock_guard<std::mutex> Guard(AuthLock);
    KnownAuth[Key] = Scheme;
}

namespace {

std::string FieldName(const std::string& Line) {
    size_t Colon = Line.find(':');
    return Colon == std::string::npos ? "" : TrimBlanks(Line.substr(0, Colon));
}

// A text answer of HttpQueryInfo with the length rules of the call.
bool AnswerText(const std::string& Text, void* Buffer, uint32_t* BufferLength) {
    // The needed size counts the closing zero, the size reported on success does not: for "200" a
    // caller is told 4 when the buffer is too small and 3 once it is filled.
    const uint32_t Needed = static_cast<uint32_t>(Text.size() + 1);
    if (!Buffer || *BufferLength < Needed) {
        *BufferLength = Needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    std::memcpy(Buffer, Text.data(), Text.size());
    static_cast<char*>(Buffer)[Text.size()] = '\0';
    *BufferLength = static_cast<uint32_t>(Text.size());
    return true;
}

// The limit of ten digits keeps std::stoull from throwing; the comparison then refuses what 32
// bits cannot hold, so a Content-Length of 5000000000 is an error here though it can be read as
// text.
bool AnswerNumber(const std::string& Text, void* Buffer, uint32_t* BufferLength) {
    if (Text.empty() || Text.size() > 10 ||
        !std::all_of(Text.begin(), Text.end(), [](unsigned char C) { return std::isdigit(C); }) ||
        std::stoull(Text) > UINT32_MAX) {
        SetLastError(ERROR_HTTP_INVALID_HEADER);
        return false;
    }
    return AnswerUint32(static_cast<uint32_t>(std::stoul(Text)), Buffer, BufferLength);
}

const char* NameOfLevel(uint32_t Level) {
    switch (Level) {
    case HTTP_QUERY_CONTENT_TYPE:
        return "Content-Type";
    case HTTP_QUERY_CONTENT_LENGTH:
        return "Content-Length";
    case HTTP_QUERY_DATE:
        return "Date";
    case HTTP_QUERY_LAST_MODIFIED:
        return "Last-Modified";
    case HTTP_QUERY_CONTENT_ENCODING:
        return "Content-Encoding";
    case HTTP_QUERY_LOCATION:
        return "Location";
    case HTTP_QUERY_ACCEPT_RANGES:
        return "Accept-Ranges";
    case HTTP_QUERY_CONTENT_DISPOSITION:
        return "Content-Disposition";
    default:
        return nullptr;
    }
}

} // namespace

HttpRequest::HttpRequest(std::shared_ptr<InternetObject> Parent, std::string Verb,
                         std::string ObjectName, std::string Version, std::string Referrer,
                         std::string Accept, uint32_t Flags, uintptr_t Context)
    : Transfer(HandleKind::Request, std::move(Parent), Context), FVerb(std::move(Verb)),
      FObjectName(std::move(ObjectName)), FVersion(std::move(Version)),
      FReferrer(std::move(Referrer)), FAccept(std::move(Accept)), FFlags(Flags) {}

// Lines are taken one by one: a malformed or unwanted one sets the last error and makes the result
// false, yet the others are still added. With neither replace nor add-if-new, a repeated name
// gives a second field.
bool HttpRequest::AddHeaders(const std::string& Text, uint32_t Modifiers) {
    bool AllTaken = true;
    for (const std::string& Raw : SplitLines(Text)) {
        const std::string Line = TrimBlanks(Raw);
        if (Line.empty()) continue;
        const std::string Name = FieldName(Line);
        if (Name.empty()) {
            SetLastError(ERROR_HTTP_INVALID_HEADER);
            AllTaken = false;
            continue;
        }
        auto Existing = std::find_if(FHeaders.begin(), FHeaders.end(), [&](const std::string& H) {
            return SameTextAscii(FieldName(H), Name);
        });
        if (Modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
            FHeaders.erase(std::remove_if(FHeaders.begin(), FHeaders.end(),
                                          [&](const std::string& H) {
                                              return SameTextAscii(FieldName(H), Name);
                                          }),
                           FHeaders.end());
            // Replacing with an empty value removes the field: "X-Test:" drops the X-Test lines
            // and adds none.
            if (!TrimBlanks(Line.substr(Line.find(':') + 1)).empty()) FHeaders.push_back(Line);
        } else if ((Modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) && Existing != FHeaders.end()) {
            SetLastError(ERROR_HTTP_HEADER_ALREADY_EXISTS);
            AllTaken = false;
        } else {
            FHeaders.push_back(Line);
        }
    }
    return AllTaken;
}

bool HttpRequest::MayBeFollowedUp(int Status) const {
    // libcurl goes on by itself after a redirect it follows and after a 401 or 407 it can answer
    // with credentials; such a block is final only when its body starts or the transfer ends.
    if (Status >= 300 && Status < 400) return !(FFlags & INTERNET_FLAG_NO_AUTO_REDIRECT);
    // Send sets both marks before the transfer runs. Without a login libcurl cannot answer the
    // challenge, so the block is final at once.
    if (Status == 401) return FServerCredentials;
    if (Status == 407) return FProxyCredentials;
    return false;
}

bool HttpRequest::OnHeaderLine(const std::string& Line) {
    if (FFinalKnown) return true; // trailers
    // A status line opens a new block and drops the candidate, since libcurl has gone on to
    // another answer.
    if (Line.rfind("HTTP/", 0) == 0) {
        FBlock = {Line};
        FBlockBytes = Line.size();
        size_t Blank = Line.find(' ');
        FBlockStatus = Blank == std::string::npos ? 0 : std::atoi(Line.c_str() + Blank + 1);
        FHasCandidate = false;
        return true;
    }
    if (FBlock.empty()) return true;
    FBlockBytes += Line.size();
    if (FBlockBytes > MaxHeaderBlock) {
        FOversized = true;
        return false;
    }
    // Directly after the status line there is no field to join, so such a line is dropped rather
    // than added to the status text.
    if (!Line.empty() && (Line.front() == ' ' || Line.front() == '\t')) {
        // A folded line goes on with the field above it.
        if (FBlock.size() > 1) FBlock.back().append(1, ' ').append(TrimBlanks(Line));
        return true;
    }
    if (!Line.empty()) {
        FBlock.push_back(Line);
        return true;
    }
    if (FBlockStatus >= 100 && FBlockStatus < 200) return true; // an interim answer
    if (MayBeFollowedUp(FBlockStatus)) {
        FCandidate = FBlock;
        FHasCandidate = true;
    } else {
        TakeFinalHeader(FBlock);
    }
    FBlock.clear();
    return true;
}

bool HttpRequest::InvalidAnswer(CURLcode Code) const {
    if (FFinalKnown) return false;
    switch (Code) {
    case CURLE_WEIRD_SERVER_REPLY:
        return true;
    // FBlockStatus keeps its value when FBlock is emptied, so it still gives the candidate's
    // status.
    case CURLE_UNSUPPORTED_PROTOCOL:
        // A reply without a status line, or with a version we did not ask for; not a redirect
        // to another scheme.
        return !(FHasCandidate && FBlockStatus >= 300 && FBlockStatus < 400);
    case CURLE_OUT_OF_MEMORY: // libcurl's answer to a header line beyond its limit
        return true;
    case CURLE_WRITE_ERROR:
        return FOversized;
    default:
        return false;
    }
}

// Block must start with a status line, as front() is read unchecked. It is passed by value, so
// FBlock and FCandidate are copied and stay intact when it is moved into FFinal. Callers must not
// hold StateLock, which is taken here and cannot be taken twice.
void HttpRequest::TakeFinalHeader(std::vector<std::string> Block) {
    std::lock_guard<std::mutex> Guard(StateLock);
    FFinal = std::move(Block);
    FFinalKnown = true;
    FHasCandidate = false;
    const std::string& StatusLine = FFinal.front();
    // From "HTTP/1.1 404 Not Found" come First 8, the version "HTTP/1.1", code 404, Second 12 and
    // the text "Not Found"; a line ending after the code gives an empty text.
    size_t First = StatusLine.find(' ');
    FVersionText = StatusLine.substr(0, First);
    FStatusCode = First == std::string::npos ? 0 : std::atoi(StatusLine.c_str() + First + 1);
    size_t Second =
        First == std::string::npos ? std::string::npos : StatusLine.find(' ', First + 1);
    FStatusText = Second == std::string::npos ? "" : TrimBlanks(StatusLine.substr(Second + 1));
    char* Effective = nullptr;
    if (curl_easy_getinfo(FEasy, CURLINFO_EFFECTIVE_URL, &Effective) == CURLE_OK && Effective)
        FEffectiveUrl = Effective;
    // A server that asked for Basic alone and took the login gets it with the first request
    // from now on, rather than a challenge each time.
    long Offered = 0;
    // Offered is a set of bits compared as a whole: a server that also offers Digest does not
    // match and keeps being asked with CURLAUTH_ANY.
    if (FServerCredentials && FStatusCode < 400 &&
        curl_easy_getinfo(FEasy, CURLINFO_HTTPAUTH_AVAIL, &Offered) == CURLE_OK &&
        Offered == static_cast<long>(CURLAUTH_BASIC))
        RememberServerAuth(FAuthKey, CURLAUTH_BASIC);
}

// True means that a header came, whatever its status, so a 404 is a success here. The body may
// still be on its way on return.
bool HttpRequest::Send(const std::string& ExtraHeaders, const void* Optional,
                       uint32_t OptionalLength) {
    const Connect& Server = OwningConnect();
    if (!PlainHost(Server.Host())) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return false;
    }
    if (!ExtraHeaders.empty())
        AddHeaders(ExtraHeaders, HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
    const std::string Scheme = Secure() ? "https" : "http";
    std::string Object = FObjectName.substr(0, FObjectName.find('#')); // fragments stay local
    if (Object.empty() || Object.front() != '/') Object.insert(0, "/");
    if (!Begin(Scheme + "://" + Authority(Server.Host(), Server.Port()) + EscapeUrlPath(Object),
               Scheme))
        return false;

    // Left over from an earlier Send, FFinalKnown would make OnHeaderLine pass over the whole new
    // answer as trailers.
    FFinalKnown = FHasCandidate = FOversized = false;
    FBlock.clear();
    {
        std::lock_guard<std::mutex> Guard(StateLock);
        FSent = false;
        FFinal.clear();
    }

    // Proxy-* lines belong to the proxy: a tunnel gets them on its CONNECT, a direct request
    // never carries them (they would hand the proxy password to the server).
    curl_slist* ServerHeaders = nullptr;
    curl_slist* ProxyHeaders = nullptr;
    // An https request reaches the proxy as a CONNECT; a plain one is handed to the proxy whole,
    // so there the Proxy- lines go into the ordinary list.
    const bool Tunnel = !ProxyUrl().empty() && Secure();
    for (const std::string& Line : FHeaders) {
        const bool ForProxy = SameTextAscii(FieldName(Line).substr(0, 6), "Proxy-");
        if (!ForProxy)
            ServerHeaders = curl_slist_append(ServerHeaders, Line.c_str());
        else if (Tunnel)
            ProxyHeaders = curl_slist_append(ProxyHeaders, Line.c_str());
        else if (!ProxyUrl().empty())
            ServerHeaders = curl_slist_append(ServerHeaders, Line.c_str());
    }
    if (!FAccept.empty())
        ServerHeaders = curl_slist_append(ServerHeaders, ("Accept: " + FAccept).c_str());
    // libcurl does not copy header lists, so they have to live until the transfer has ended.
    curl_easy_setopt(FEasy, CURLOPT_HTTPHEADER, KeepList(ServerHeaders));
    curl_easy_setopt(FEasy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    curl_easy_setopt(FEasy, CURLOPT_PROXYHEADER, KeepList(ProxyHeaders));
    // Otherwise the proxy's answer to CONNECT would reach OnHeaderLine and its 200 would pass for
    // the final header.
    curl_easy_setopt(FEasy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!FReferrer.empty()) curl_easy_setopt(FEasy, CURLOPT_REFERER, FReferrer.c_str());
    curl_easy_setopt(FEasy, CURLOPT_HTTP_VERSION,
                     FVersion == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    // MayBeFollowedUp tests the same flag; the two must agree, or a redirect that libcurl follows
    // would be reported as the final answer.
    if (!(FFlags & INTERNET_FLAG_NO_AUTO_REDIRECT)) {
        curl_easy_setopt(FEasy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(FEasy, CURLOPT_MAXREDIRS, 10L);
    }

    // CURLOPT_POSTFIELDS keeps the pointer and not the bytes, so the body is held in a member and
    // has to stay unchanged while the transfer runs.
    FBody.assign(static_cast<const char*>(Optional ? Optional : ""), Optional ? OptionalLength : 0);
    if (FVerb.empty() || FVerb == "GET") {
        curl_easy_setopt(FEasy, CURLOPT_HTTPGET, 1L);
    } else if (FVerb == "HEAD") {
        curl_easy_setopt(FEasy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(FEasy, CURLOPT_CUSTOMREQUEST, FVerb.c_str());
    }
    // A POST without data comes here as well, so that libcurl sends it as a post of zero bytes.
    if (!FBody.empty() || FVerb == "POST") {
        curl_easy_setopt(FEasy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(FBody.size()));
        curl_easy_setopt(FEasy, CURLOPT_POSTFIELDS, FBody.data());
    }

    // A part of the login set on this handle wins over the connection's: a handle with just a
    // password still uses the connection's user name.
    Credentials Use = OwningConnect().CurrentLogin();
    std::unique_lock<std::mutex> LoginGuard(StateLock);
    if (!Login.UserName.empty()) Use.UserName = Login.UserName;
    if (!Login.Password.empty()) Use.Password = Login.Password;
    if (!Login.ProxyUserName.empty()) Use.ProxyUserName = Login.ProxyUserName;
    if (!Login.ProxyPassword.empty()) Use.ProxyPassword = Login.ProxyPassword;
    // The lock has to go before RunUntil, because TakeFinalHeader takes it when the header comes
    // in.
    LoginGuard.unlock();
    FServerCredentials = !Use.UserName.empty() || !Use.Password.empty();
    if (FServerCredentials) {
        curl_easy_setopt(FEasy, CURLOPT_USERNAME, Use.UserName.c_str());
        curl_easy_setopt(FEasy, CURLOPT_PASSWORD, Use.Password.c_str());
        FAuthKey = Scheme + "://" + Authority(Server.Host(), Server.Port()) + " " + Use.UserName;
        curl_easy_setopt(FEasy, CURLOPT_HTTPAUTH, KnownServerAuth(FAuthKey));
    }
    FProxyCredentials =
        !ProxyUrl().empty() && (!Use.ProxyUserName.empty() || !Use.ProxyPassword.empty());
    if (FProxyCredentials) {
        curl_easy_setopt(FEasy, CURLOPT_PROXYUSERNAME, Use.ProxyUserName.c_str());
        curl_easy_setopt(FEasy, CURLOPT_PROXYPASSWORD, Use.ProxyPassword.c_str());
        curl_easy_setopt(FEasy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    }

    // Body bytes behind a candidate show that libcurl is not following it up, as it discards the
    // body of an answer it follows.
    if (!RunUntil([this] { return FFinalKnown || (FHasCandidate && !FPending.empty()); }))
        return false;
    if (!FFinalKnown && FHasCandidate) TakeFinalHeader(FCandidate);
    if (!FFinalKnown) {
        // The transfer ended without a header a caller can read.
        long ConnectCode = 0;
        curl_easy_getinfo(FEasy, CURLINFO_HTTP_CONNECTCODE, &ConnectCode);
        // A proxy that refuses the CONNECT leaves no block, since its headers are suppressed
        // above; a status line made up here lets QueryInfo report the 407.
        if (ConnectCode == 407) {
            TakeFinalHeader({"HTTP/1.1 407 Proxy Authentication Required"});
        } else {
            SetLastError(ERROR_HTTP_INVALID_SERVER_RESPONSE);
            return false;
        }
    }
    if (FServerAskedForCertificate && !FClientCertificateSet) {
        Stop();
        SetLastError(ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED);
        return false;
    }
    {
        std::lock_guard<std::mutex> Guard(StateLock);
        FSent = true;
    }
    Status(INTERNET_STATUS_REQUEST_SENT, nullptr, 0);
    Status(INTERNET_STATUS_RECEIVING_RESPONSE, nullptr, 0);
    uint32_t HeaderSize = 0;
    for (const std::string& Line : FFinal) HeaderSize += static_cast<uint32_t>(Line.size() + 2);
    Status(INTERNET_STATUS_RESPONSE_RECEIVED, &HeaderSize, sizeof HeaderSize);
    return true;
}

// Index counts from 0 among the fields of that name: with two Set-Cookie lines, 1 gives the
// second. The loop starts at 1 to pass over the status line.
bool HttpRequest::FieldValue(const std::string& Name, uint32_t Index, std::string& Value) const {
    uint32_t Seen = 0;
    for (size_t I = 1; I < FFinal.size(); ++I) {
        if (!SameTextAscii(FieldName(FFinal[I]), Name)) continue;
        if (Seen++ == Index) {
            Value = TrimBlanks(FFinal[I].substr(FFinal[I].find(':') + 1));
            return true;
        }
    }
    return false;
}

bool HttpRequest::QueryInfo(uint32_t InfoLevel, void* Buffer, uint32_t* BufferLength,
                            uint32_t* Index) {
    if (!BufferLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::lock_guard<std::mutex> Guard(StateLock);
    if (!FSent) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return false;
    }
    const uint32_t Level = InfoLevel & 0xFFFF;
    const bool AsNumber = (InfoLevel & HTTP_QUERY_FLAG_NUMBER) != 0;
    std::string Text;
    bool Field = false;
    switch (Level) {
    case HTTP_QUERY_RAW_HEADERS_CRLF:
    case HTTP_QUERY_RAW_HEADERS: {
        // The zero separator is built by length because a literal "\0" would convert to an empty
        // string. One more separator after the last line marks the end of the list.
        const std::string Separator =
            Level == HTTP_QUERY_RAW_HEADERS ? std::string(1, '\0') : "\r\n";
        for (const std::string& Line : FFinal) Text += Line + Separator;
        Text += Separator;
        break;
    }
    case HTTP_QUERY_STATUS_CODE:
        Text = std::to_string(FStatusCode);
        break;
    case HTTP_QUERY_STATUS_TEXT:
        Text = FStatusText;
        break;
    case HTTP_QUERY_VERSION:
        Text = FVersionText;
        break;
    default: {
        std::string Name;
        // Buffer holds the wanted name on entry and the answer on return, so the name is copied
        // out first; strnlen keeps the read within *BufferLength.
        if (Level == HTTP_QUERY_CUSTOM && Buffer)
            Name.assign(static_cast<const char*>(Buffer),
                        strnlen(static_cast<const char*>(Buffer), *BufferLength));
        else if (const char* Known = NameOfLevel(Level))
            Name = Known;
        if (Name.empty()) {
            SetLastError(ERROR_HTTP_INVALID_QUERY_REQUEST);
            return false;
        }
        if (!FieldValue(Name, Index ? *Index : 0, Text)) {
            SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
            return false;
        }
        Field = true;
    }
    }
    const bool Answered = AsNumber ? AnswerNumber(Text, Buffer, BufferLength)
                                   : AnswerText(Text, Buffer, BufferLength);
    // Moves on after a delivered field alone, so that a retry with a larger buffer gets the same
    // field and a loop gets the next.
    if (Answered && Field && Index) ++*Index;
    return Answered;
}

uint32_t HttpRequest::SetFilePointer(int32_t Distance, int32_t* DistanceHigh, uint32_t MoveMethod) {
    if (!FSent) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return INVALID_SET_FILE_POINTER;
    }
    // The low half is taken unsigned so that its sign does not spill into the high half: -1 and
    // -10 together give -10.
    const int64_t Move = DistanceHigh
                             ? static_cast<int64_t>((static_cast<uint64_t>(*DistanceHigh) << 32) |
                                                    static_cast<uint32_t>(Distance))
                             : Distance;
    curl_off_t Length = -1;
    curl_easy_getinfo(FEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &Length);
    std::string Ranges;
    const bool AcceptsRanges =
        FieldValue("Accept-Ranges", 0, Ranges) && strcasestr(Ranges.c_str(), "bytes") != nullptr;
    const int64_t Current = static_cast<int64_t>(FReadCount);
    // -1 stands for an unknown target; the Length >= 0 test below keeps it from matching an
    // unknown length, which is -1 too.
    int64_t Target = -1;
    switch (MoveMethod) {
    case FILE_BEGIN:
        Target = Move;
        break;
    case FILE_CURRENT:
        Target = Current + Move;
        break;
    case FILE_END:
        Target = Length < 0 ? -1 : Length + Move;
        break;
    default:
        break;
    }
    // Only staying where the body is, or jumping to its end, can be served without a new request.
    if (Target != Current && !(Target == Length && Length >= 0 && AcceptsRanges)) {
        SetLastError(ERROR_INTERNET_INVALID_OPERATION);
        return INVALID_SET_FILE_POINTER;
    }
    if (MoveMethod == FILE_END && !AcceptsRanges) {
        SetLastError(ERROR_INTERNET_INVALID_OPERATION);
        return INVALID_SET_FILE_POINTER;
    }
    if (Target != Current) {
        Stop();
        FReadCount = static_cast<uint64_t>(Target);
    }
    if (DistanceHigh) *DistanceHigh = static_cast<int32_t>(static_cast<uint64_t>(Target) >> 32);
    return static_cast<uint32_t>(Target);
}

} // namespace qn::internet
