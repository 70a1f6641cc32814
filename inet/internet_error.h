#pragma once

#include "platform/exception.h"

#include <cstdint>
#include <string>
#include <utility>

namespace qn {

// The one exception of transfers. ErrorCode is an internet client or system error number, an
// HTTP status code, 258 for a time-out or -1 for "Operation is in progress".
class EqnInternetError : public Exception {
public:
    EqnInternetError(const std::string& Message, int32_t ErrorCode, std::string Detail = {})
        : Exception(Message, ErrorCode), FDetail(std::move(Detail)) {}

    int32_t ErrorCode() const { return Code(); }
    // The client's own words on the cause, where it gave any ("Connection refused",
    // "self-signed certificate"); the message keeps the text of the code.
    const std::string& Detail() const { return FDetail; }

    // From the calling thread's last error code and its text.
    static EqnInternetError CreateByLastError();
    // The text of an error code: the system's message without its trailing full stop and blanks;
    // for 12003 the server's last response text joined to it; "Unknown error, code = %d" when
    // nothing is known of the code.
    static std::string GetErrorText(int32_t Code);

private:
    std::string FDetail;
};

// Whether an error with this code (and text) is one that another try cannot cure: an HTTP error
// answer other than 408, 425, 429 and 5xx; a name that does not resolve; a refused connection; a
// certificate or TLS failure; too many redirects; a URL or scheme the client cannot use; a login
// refused; an FTP reply of 5xx.
bool IsPermanentFailure(int32_t Code, const std::string& Text);

// The client's or system's own words on the cause of a failure, where it carries any: an internet
// error's detail, a refused file operation's system text and file.
std::string FailureDetail(const std::exception& Error);

// A call that did not finish within its time-out.
class EqnTimeoutInternetError : public EqnInternetError {
public:
    using EqnInternetError::EqnInternetError;
};

// The engine's message texts.
inline constexpr const char* SRequestTimeout = "Request timeout";
inline constexpr int32_t RequestTimeoutCode = 258;
inline constexpr const char* SHttpAccessError = "HTTP resource access error occured, code = %d";
inline constexpr const char* SOperationInProgress = "Operation is in progress";
inline constexpr int32_t OperationInProgressCode = -1;
inline constexpr const char* SUnknownError = "Unknown error, code = %d";
inline constexpr const char* SAdditionalInfo = "Additional info";
inline constexpr const char* SStatusCode = "Status Code";

} // namespace qn
