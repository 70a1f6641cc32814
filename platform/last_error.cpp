#include "platform/last_error.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace qn {

namespace {

thread_local uint32_t LastError = 0;

struct ResponseInfo {
    uint32_t Error = 0;
    std::string Text;
};
thread_local ResponseInfo LastResponse;
thread_local ResponseInfo LastDetail; // Error: the code the words belong to

// Our own wording of the internet client's error codes.
const std::map<uint32_t, const char*> InternetMessages = {
    {12001, "No more internet handles could be allocated."},
    {12002, "The operation timed out."},
    {12003, "An extended error was returned from the server."},
    {12004, "An internal error occurred in the internet client."},
    {12005, "The URL is invalid."},
    {12006, "The URL does not use a recognized protocol."},
    {12007, "The server name or address could not be resolved."},
    {12008, "A requested protocol could not be located."},
    {12009, "An option value is invalid."},
    {12010, "The length of an option is incorrect for the type of option."},
    {12011, "The option cannot be set, only queried."},
    {12012, "The internet client is being shut down or unloaded."},
    {12013, "The user name could not be sent to the server."},
    {12014, "The password could not be sent to the server."},
    {12015, "The login request was refused by the server."},
    {12016, "The requested operation is invalid."},
    {12017, "The operation was cancelled, usually because the handle on which it was working was "
            "closed before the operation completed."},
    {12018, "The type of handle supplied is incorrect for this operation."},
    {12019, "The handle is not in the state the requested operation needs."},
    {12020, "The request cannot be made through a proxy."},
    {12021, "A required registry value could not be located."},
    {12022, "A required registry value was of an incorrect type or had an invalid value."},
    {12023, "Direct network access cannot be made at this time."},
    {12024, "An asynchronous request could not be made because a zero context value was given."},
    {12025, "An asynchronous request could not be made because no status callback was set."},
    {12026, "The required operation could not be completed because one or more requests are "
            "pending."},
    {12027, "The format of the request is invalid."},
    {12028, "The requested item could not be located."},
    {12029, "A connection with the server could not be established."},
    {12030, "The connection with the server has been terminated."},
    {12031, "The connection with the server has been reset."},
    {12032, "The request must be sent again to complete."},
    {12033, "The request to the proxy was invalid."},
    {12036, "The request failed because the handle already exists."},
    {12037, "The certificate date is invalid or has expired."},
    {12038, "The certificate name does not match the host name."},
    {12039, "The request is redirected from a secure to a non-secure connection."},
    {12040, "The request is redirected from a non-secure to a secure connection."},
    {12041, "The content is not entirely secure."},
    {12042, "Data is being posted on a non-secure connection."},
    {12043, "Data is being posted on a connection that is not secure."},
    {12044, "The server requests a client certificate."},
    {12045, "The certificate authority is not trusted or is invalid."},
    {12046, "Client authorization is not set up on this computer."},
    {12110, "The requested operation cannot be made on the FTP session handle because an "
            "operation is already in progress."},
    {12111, "The FTP operation was not completed because the session was aborted."},
    {12150, "The requested header could not be located."},
    {12151, "The server did not return any headers."},
    {12152, "The server response could not be parsed."},
    {12153, "The supplied header is invalid."},
    {12154, "The request made to query the header is invalid."},
    {12155, "The header could not be added because it already exists."},
    {12156, "The redirection failed because the scheme changed or all attempts failed."},
    {12157, "An error occurred in the secure channel support."},
    {12169, "The certificate is invalid."},
    {12170, "The certificate has been revoked."},
    {12175, "The secure channel could not be established."},
    {12178, "The proxy could not be detected automatically."},
};

// The system codes the platform layer sets itself; their numbers are errno values too, with
// another meaning.
const std::map<uint32_t, const char*> SystemMessages = {
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_CANCELLED, "The operation was canceled by the user."},
};

std::mutex MessagesLock;
std::map<uint32_t, std::string> AddedMessages;

} // namespace

uint32_t GetLastError() {
    return LastError;
}
void SetLastError(uint32_t Code) {
    LastError = Code;
    // Another error has no words yet; a success leaves those of the error before it.
    if (Code != 0) LastDetail = {};
}

void SetLastError(uint32_t Code, const std::string& Detail) {
    LastError = Code;
    LastDetail = {Code, Detail};
}

std::string LastErrorDetail() {
    return LastDetail.Error == LastError && LastError != 0 ? LastDetail.Text : std::string();
}

void SetInternetErrorMessage(uint32_t Code, const std::string& Text) {
    std::lock_guard<std::mutex> Guard(MessagesLock);
    if (Text.empty())
        AddedMessages.erase(Code);
    else
        AddedMessages[Code] = Text;
}

std::string FormatSystemMessage(uint32_t Code, bool IncludeInternet) {
    if (IncludeInternet) {
        std::lock_guard<std::mutex> Guard(MessagesLock);
        if (auto Added = AddedMessages.find(Code); Added != AddedMessages.end())
            return Added->second;
        if (auto Found = InternetMessages.find(Code); Found != InternetMessages.end())
            return Found->second;
    }
    if (auto Own = SystemMessages.find(Code); Own != SystemMessages.end()) return Own->second;
    if (Code == 0 || Code >= INTERNET_ERROR_BASE) return {};
    char Buffer[256];
    // The GNU strerror_r gives its own text for codes it does not know; those count as unknown.
    const char* Text = strerror_r(static_cast<int>(Code), Buffer, sizeof Buffer);
    if (!Text || std::strncmp(Text, "Unknown error", 13) == 0) return {};
    return Text;
}

bool InternetGetLastResponseInfo(uint32_t& Error, char* Buffer, uint32_t& BufferLength) {
    Error = LastResponse.Error;
    auto Needed = static_cast<uint32_t>(LastResponse.Text.size() + 1);
    if (!Buffer || BufferLength < Needed) {
        BufferLength = LastResponse.Text.empty() ? 0 : Needed;
        SetLastError(ERANGE); // the buffer is too small
        return false;
    }
    std::memcpy(Buffer, LastResponse.Text.c_str(), Needed);
    BufferLength = Needed - 1;
    return true;
}

void SetLastResponseInfo(uint32_t Error, const std::string& Text) {
    LastResponse.Error = Error;
    LastResponse.Text = Text;
}

} // namespace qn
