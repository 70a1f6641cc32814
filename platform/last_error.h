#pragma once

#include <cstdint>
#include <string>

namespace qn {

// The calling thread's last error code: errno values for system calls, 12000 and above for the
// internet client, and the few system codes below that the platform layer sets itself. Those
// take precedence over errno values of the same number in message texts (a stream's EDQUOT is
// kept as ENOSPC for that reason).
uint32_t GetLastError();
void SetLastError(uint32_t Code);
// The last error with the platform's own words on its cause ("Connection refused", "self-signed
// certificate", "Temporary failure in name resolution"): facts the code alone does not carry.
void SetLastError(uint32_t Code, const std::string& Detail);
// Those words, while the last error is still the one they were given with; else empty.
std::string LastErrorDetail();

constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NO_MORE_FILES = 18;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_CANCELLED = 1223;

// First internet client error code; codes from here to 12999 belong to the internet client.
constexpr uint32_t INTERNET_ERROR_BASE = 12000;
constexpr uint32_t ERROR_INTERNET_EXTENDED_ERROR = 12003;

// The message of an error code as the system words it, without trailing line break; empty when
// the code has no message. With IncludeInternet, internet client codes are looked up first.
std::string FormatSystemMessage(uint32_t Code, bool IncludeInternet);
// Adds or replaces the message of an internet client code (an empty text removes it).
void SetInternetErrorMessage(uint32_t Code, const std::string& Text);

// The text the server sent with its last response on this thread (FTP replies, for example), kept
// by the internet client so that error texts can quote it. Length in and out as the platform
// call has it: without a buffer, or with a buffer too small, only the needed length is given.
bool InternetGetLastResponseInfo(uint32_t& Error, char* Buffer, uint32_t& BufferLength);
void SetLastResponseInfo(uint32_t Error, const std::string& Text);

} // namespace qn
