// The HTTP exchange of a worker: a request opened, its header lines, the sends with their error
// handling and credential rounds, the status check and the resource information of the answer.

#include "engine/custom_threader.h"

#include "http/authorization.h"
#include "http/http_headers.h"
#include "platform/last_error.h"
#include "platform/strings.h"
#include "util/internet_date.h"

#include <cstring>

namespace qn {

namespace {

// Request lines that decide which bytes come back, and in what form: the engine's alone.
bool EngineOwnsLine(const std::string& Line) {
    const std::string Name = LowerCaseAscii(Line.substr(0, Line.find(':')));
    for (const char* Owned : {"range", "if-range", "if-modified-since", "if-unmodified-since",
                              "if-none-match", "if-match", "accept-encoding"})
        if (Name == Owned) return true;
    return Name.find("content-") != std::string::npos;
}

std::string QueryText(HINTERNET Request, uint32_t Level) {
    uint32_t Length = 0;
    HttpQueryInfo(Request, Level, nullptr, &Length, nullptr);
    if (Length == 0) return "";
    std::string Text(Length, '\0');
    if (!HttpQueryInfo(Request, Level, Text.data(), &Length, nullptr)) return "";
    Text.resize(Length);
    return Text;
}

void SetTextOption(HINTERNET Request, uint32_t Option, const std::string& Text) {
    if (!Text.empty())
        InternetSetOption(Request, Option, Text.c_str(), static_cast<uint32_t>(Text.size()));
}

} // namespace

uint32_t TqnCustomThreader::RequestFlags() const {
    uint32_t Flags = INTERNET_FLAG_RELOAD;
    if (KeepConnection) Flags |= INTERNET_FLAG_KEEP_CONNECTION;
    if (FUrlParser->UrlKind() == ukHttps) Flags |= INTERNET_FLAG_SECURE;
    return Flags;
}

TqnHttpOpenRequestAction* TqnCustomThreader::OpenRequest(TqnConnectAction* Action) {
    auto Request = std::make_unique<TqnHttpOpenRequestAction>(
        Connection(), Action->SessionHandle(), Action->ResourceHandle(), "GET",
        FUrlParser->RequestPath(), "", "", std::vector<std::string>{}, RequestFlags());
    FireOwn(Request.get(), GetWaitTime(TimeOut));
    // The handler's answer holds for the worker's later requests: the user is asked once.
    if (FCertificateHandled) UseClientCertificate(Request.get());
    return Request.release();
}

void TqnCustomThreader::GetHttpResourceInfo(TqnConnectAction* Action) {
    std::unique_ptr<TqnHttpOpenRequestAction> Request(OpenRequest(Action));
    AddRequestHeaders(Request.get(), InformationConditions);
    SendRequest(Request.get());
    if (Stopping()) return;
    ExtractResponseInfo(Request.get(), EnsureInfo());
    // Its body is not read: a worker that goes on with the data may take it from here.
    FInformationAnswer = std::move(Request);
}

void TqnCustomThreader::AddRequestHeaders(TqnHttpOpenRequestAction* Request,
                                          const std::string& EngineLines) {
    const HINTERNET Handle = Request->ResourceHandle();
    std::string UserLines;
    for (int I = 0; I < FRequestHeader->Count(); ++I)
        if (!EngineOwnsLine(FRequestHeader->Strings(I)))
            UserLines += FRequestHeader->Strings(I) + "\r\n";
    const std::string Trimmed = TrimBlanks(UserLines);
    if (!Trimmed.empty())
        HttpAddRequestHeaders(Handle, Trimmed.c_str(), -1, HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    std::string Lines = EngineLines;
    // The body comes as the server codes it; the engine decodes it after the download.
    if (AllowCompression) Lines += "Accept-Encoding: gzip\r\n";
    if (!Lines.empty())
        HttpAddRequestHeaders(Handle, Lines.c_str(), -1,
                              HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
    if (FHttpProxySettings->AuthorizationType() == atBasic &&
        (!FHttpProxySettings->UserName().empty() || !FHttpProxySettings->Password().empty())) {
        TqnStringList Challenges;
        Challenges.Add("Basic");
        TqnAuthorizationResult Answer =
            GetAuthorization(*FUrlParser, "", FHttpProxySettings->UserName(),
                             FHttpProxySettings->Password(), Challenges, this);
        if (Answer.Found) {
            const std::string Line = "Proxy-Authorization: " + Answer.Value;
            HttpAddRequestHeaders(Handle, Line.c_str(), -1, HTTP_ADDREQ_FLAG_ADD_IF_NEW);
        }
    }
}

void TqnCustomThreader::SendRequest(TqnHttpOpenRequestAction* Request) {
    constexpr int MaxSends = 4;
    const HINTERNET Handle = Request->ResourceHandle();
    // The URL's login goes with the first send, and the client answers the server's challenge
    // with it: one round of authentication, not one of the client's inside one of ours.
    const bool UrlLogin = !FUrlParser->UserName().empty() || !FUrlParser->Password().empty();
    if (UrlLogin && !UseInternetErrorDialog) {
        SetTextOption(Handle, INTERNET_OPTION_USERNAME, DecodeUserInfo(FUrlParser->UserName()));
        SetTextOption(Handle, INTERNET_OPTION_PASSWORD, DecodeUserInfo(FUrlParser->Password()));
    }
    for (int Sends = 1;; ++Sends) {
        SendWithErrorHandling(Request);
        try {
            CheckResponse(Request);
            return;
        } catch (...) {
            const int32_t Status = FOwnInfo ? FOwnInfo->StatusCode() : 0;
            // Without a dialog on this platform a 401 or 407 after the last send fails like any
            // other status of 400 or more: its body is a login page, never the resource.
            if (Sends >= MaxSends || (Status != 401 && Status != 407)) throw;
            if (UseInternetErrorDialog) {
                HandleError(Request, 0);
            } else if (Status == 401) {
                // The login, if any, was refused already: sending it again changes nothing.
                throw;
            } else if (FHttpProxySettings->AuthorizationType() == atAutoDetect) {
                SetTextOption(Handle, INTERNET_OPTION_PROXY_USERNAME,
                              FHttpProxySettings->UserName());
                SetTextOption(Handle, INTERNET_OPTION_PROXY_PASSWORD,
                              FHttpProxySettings->Password());
            } else {
                throw;
            }
        }
        if (Stopping()) return;
    }
}

void TqnCustomThreader::SendWithErrorHandling(TqnHttpOpenRequestAction* Request) {
    int32_t LastHandled = 0;
    int Resends = 0;
    TqnHttpSendRequestAction Send(Connection(), Request->SessionHandle(), Request->ResourceHandle(),
                                  "");
    for (;;) {
        try {
            FireOwn(&Send, GetWaitTime(TimeOut));
            return;
        } catch (const EqnTimeoutInternetError&) {
            throw;
        } catch (const EqnInternetError& Error) {
            if (Stopping()) throw;
            if (Error.ErrorCode() == static_cast<int32_t>(ERROR_INTERNET_FORCE_RETRY)) {
                if (++Resends > 9) throw;
                continue;
            }
            Resends = 0;
            if (Error.ErrorCode() == LastHandled) throw;
            LastHandled = Error.ErrorCode();
            if (!HandleError(Request, Error.ErrorCode())) throw;
        }
    }
}

bool TqnCustomThreader::HandleError(TqnHttpOpenRequestAction* Request, int32_t Code) {
    if (UseInternetErrorDialog)
        // No desktop dialog here: the answer is "cancelled" unless a front end installed one.
        return InternetErrorDlg(nullptr, Request->ResourceHandle(), static_cast<uint32_t>(Code),
                                FLAGS_ERROR_UI_FILTER_FOR_ERRORS |
                                    FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                    FLAGS_ERROR_UI_FLAGS_GENERATE_DATA,
                                nullptr) != ERROR_CANCELLED;
    switch (static_cast<uint32_t>(Code)) {
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_INVALID_CA:
        ApplyCertificateFlags(Request);
        return true;
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
        AskForClientCertificate(Request);
        return true;
    default:
        return false;
    }
}

void TqnCustomThreader::ApplyCertificateFlags(TqnHttpOpenRequestAction* Request) {
    if (FUrlParser->UrlKind() != ukHttps) return;
    uint32_t Flags = 0, Length = sizeof Flags;
    const HINTERNET Handle = Request->ResourceHandle();
    if (!InternetQueryOption(Handle, INTERNET_OPTION_SECURITY_FLAGS, &Flags, &Length))
        throw EqnInternetError::CreateByLastError();
    Flags |= CertificateFlags.SecurityFlags();
    if (!InternetSetOption(Handle, INTERNET_OPTION_SECURITY_FLAGS, &Flags, sizeof Flags))
        throw EqnInternetError::CreateByLastError();
}

void TqnCustomThreader::AskForClientCertificate(TqnHttpOpenRequestAction* Request) {
    FCertificate = nullptr;
    FCertificateHandled = false;
    if (OnGetCertificate) {
        TqnCertificateList Extra(true);
        Raise([&] { OnGetCertificate(this, FCertificate, &Extra, FCertificateHandled); });
    }
    if (FCertificateHandled) UseClientCertificate(Request);
}

void TqnCustomThreader::UseClientCertificate(TqnHttpOpenRequestAction* Request) {
    bool Set;
    if (FCertificate) {
        CERT_CONTEXT Context{FCertificate->Certificate(), FCertificate->PrivateKey()};
        Set = InternetSetOption(Request->ResourceHandle(), INTERNET_OPTION_CLIENT_CERT_CONTEXT,
                                &Context, sizeof Context);
    } else {
        Set = InternetSetOption(Request->ResourceHandle(), INTERNET_OPTION_CLIENT_CERT_CONTEXT,
                                nullptr, 0);
    }
    if (!Set) throw EqnInternetError::CreateByLastError();
}

void TqnCustomThreader::CheckResponse(TqnHttpOpenRequestAction* Request) {
    const HINTERNET Handle = Request->ResourceHandle();
    FResponseHeader->Clear();
    const std::string Raw = QueryText(Handle, HTTP_QUERY_RAW_HEADERS_CRLF);
    if (!Raw.empty()) FResponseHeader->SetText(Raw);
    uint32_t Code = 0, Length = sizeof Code;
    if (!HttpQueryInfo(Handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &Code, &Length,
                       nullptr)) {
        ReportError("", SStatusCode, 0);
        return;
    }
    EnsureInfo()->SetStatus(static_cast<int32_t>(Code), QueryText(Handle, HTTP_QUERY_STATUS_TEXT));
    if (Code >= 400) {
        char Text[128];
        std::snprintf(Text, sizeof Text, SHttpAccessError, static_cast<int>(Code));
        throw EqnInternetError(Text, static_cast<int32_t>(Code));
    }
}

void TqnCustomThreader::ExtractResponseInfo(TqnHttpOpenRequestAction* Request,
                                            TqnResourceInfo* Info) {
    TqnHttpResponseHeader Header;
    Header.ParseHeader(*FResponseHeader);
    int64_t Length = 0;
    try {
        Length = std::stoll(Header.ContentLength());
    } catch (...) {
        Length = 0;
    }
    if (Length > 0) Info->SetSize(Length);
    // A date that cannot be read is left out: the resource is still the server's to give.
    const auto TakeDate = [Info](const std::string& Text) {
        try {
            Info->SetDate(ParseInternetDate(Text));
        } catch (const EqnConvertError&) {
        }
    };
    if (!Header.LastModified().empty())
        TakeDate(Header.LastModified());
    else if (!Header.Date().empty())
        TakeDate(Header.Date());
    else if (LowerCaseAscii(Header.AcceptRanges()) != "bytes")
        Info->SetSize(0);
    if (!Header.ContentType().empty())
        Info->SetContentType(Header.ContentType());
    else
        Info->SetSize(0);
    // An answer without a type or a date may well be a page made on the fly, whose length says
    // little; one that offers byte ranges serves a file, if its owner trusts such answers.
    if (TrustContentLength && Length > 0 && LowerCaseAscii(Header.AcceptRanges()) == "bytes")
        Info->SetSize(Length);
    if (!Header.ContentDisposition().empty())
        Info->SetContentDisposition(Header.ContentDisposition());
    if (LowerCaseAscii(Header.ContentEncoding()).find("gzip") != std::string::npos)
        Info->SetCompressed(true);
    Info->SetETag(Header.ETag());
    Info->SetLastModifiedText(Header.LastModified());
    if (Request) {
        char Url[8192];
        uint32_t Length = sizeof Url;
        if (InternetQueryOption(Request->ResourceHandle(), INTERNET_OPTION_URL, Url, &Length))
            Info->SetUrl(std::string(Url, Length));
    }
    // Whether the server can seek: a known length and "bytes" among the ranges it accepts. The
    // answer is not moved to find out: its body may still become the first segment's data.
    Info->SetAllowsRanges(false);
    if (Info->Size() > 0) {
        const std::string Ranges = LowerCaseAscii(Header.AcceptRanges());
        Info->SetAllowsRanges(Request ? Ranges.find("bytes") != std::string::npos
                                      : Ranges == "bytes");
    }
}

} // namespace qn
