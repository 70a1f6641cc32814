/*
 * Turns the calling thread's last error into an exception with readable text, and sorts failures
 * into those worth another try and those that are not. FailureDetail picks the cause out of
 * whichever exception type carries it. Two functions are tied by wording: GetErrorText joins a
 * server's reply behind SAdditionalInfo, and IsPermanentFailure finds the reply again by that same
 * marker.
 */
#include "inet/internet_error.h"

#include "platform/internet/internet_client.h"
#include "platform/last_error.h"
#include "util/special_streams.h"

#include <cctype>
#include <vector>

namespace qn {

EqnInternetError EqnInternetError::CreateByLastError() {
    // Taken before the text is built, so that code and text describe the same failure.
    auto Code = static_cast<int32_t>(GetLastError());
    return EqnInternetError(GetErrorText(Code), Code, LastErrorDetail());
}

std::string EqnInternetError::GetErrorText(int32_t Code) {
    auto Number = static_cast<uint32_t>(Code);
    std::string Text = FormatSystemMessage(Number, true).substr(0, 255);
    while (!Text.empty() && (static_cast<unsigned char>(Text.back()) <= 32 || Text.back() == '.'))
        Text.pop_back();

    if (Number == ERROR_INTERNET_EXTENDED_ERROR) {
        uint32_t Error = 0, Length = 0;
        // With no buffer this call only yields the length, which then sizes the buffer for the
        // second call.
        InternetGetLastResponseInfo(Error, nullptr, Length);
        if (Length > 0) {
            std::vector<char> Buffer(Length);
            if (InternetGetLastResponseInfo(Error, Buffer.data(), Length)) {
                if (!Text.empty()) Text += std::string("; ") + SAdditionalInfo + ": ";
                Text += std::string(Buffer.data()); // up to the first zero byte
            }
        }
    }
    if (Text.empty()) Text = Format(SUnknownError, Code);
    return Text;
}

std::string FailureDetail(const std::exception& Error) {
    if (const auto* Internet = dynamic_cast<const EqnInternetError*>(&Error))
        return Internet->Detail();
    if (const auto* Stream = dynamic_cast<const EqnStreamError*>(&Error)) return Stream->Detail();
    // Raised with the file's name and the system's words in its message already.
    if (dynamic_cast<const EqnFileStreamError*>(&Error)) return Error.what();
    return {};
}

bool IsPermanentFailure(int32_t Code, const std::string& Text) {
    // 404 is permanent here; 503 misses this range and reaches the default below, so it may be
    // retried.
    if (Code >= 400 && Code <= 499) return Code != 408 && Code != 425 && Code != 429;
    switch (static_cast<uint32_t>(Code)) {
    case ERROR_INTERNET_INVALID_URL:
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
    case ERROR_INTERNET_LOGIN_FAILURE:
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_HTTP_REDIRECT_FAILED:
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
        return true;
    case ERROR_INTERNET_EXTENDED_ERROR: {
        // An FTP server's reply follows the text: 5xx refuses for good, 4xx for now.
        const std::string Marker = std::string(SAdditionalInfo) + ": ";
        // The last marker counts, since the reply is joined at the end: "Additional info: 550 No
        // such file" yields "550 " and is permanent, while "421 " is not. Without a marker the
        // failure counts as temporary.
        const size_t At = Text.rfind(Marker);
        if (At == std::string::npos) return false;
        const std::string Reply = Text.substr(At + Marker.size(), 4);
        return Reply.size() >= 3 && Reply[0] == '5' &&
               std::isdigit(static_cast<unsigned char>(Reply[1])) &&
               std::isdigit(static_cast<unsigned char>(Reply[2]));
    }
    default:
        return false;
    }
}

} // namespace qn
