#pragma once

// The internet client every transfer goes through: sessions, connections, HTTP requests and FTP
// files behind opaque handles, with blocking calls that fail with a 12000-range last error. It runs
// over libcurl; a session handle closed from another thread ends every call blocked under it.

#include "platform/date_time.h"
#include "platform/last_error.h"

#include <cstdint>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace qn {

// A handle is a number that is never given out twice, so a handle closed by its parent and then
// closed again by its owner cannot hit a newer object.
using HINTERNET = void*;
using INTERNET_PORT = uint16_t;

// Access types of InternetOpen.
constexpr uint32_t INTERNET_OPEN_TYPE_PRECONFIG = 0; // the environment's http_proxy and friends
constexpr uint32_t INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr uint32_t INTERNET_OPEN_TYPE_PROXY = 3;

// Services of InternetConnect.
constexpr uint32_t INTERNET_SERVICE_FTP = 1;
constexpr uint32_t INTERNET_SERVICE_HTTP = 3;

constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0; // the scheme's default port

// Flags of InternetConnect, HttpOpenRequest and FtpFindFirstFile.
constexpr uint32_t INTERNET_FLAG_RELOAD = 0x80000000;
constexpr uint32_t INTERNET_FLAG_PASSIVE = 0x08000000;
constexpr uint32_t INTERNET_FLAG_SECURE = 0x00800000;
constexpr uint32_t INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
constexpr uint32_t INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;

// Modifiers of HttpAddRequestHeaders.
constexpr uint32_t HTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000;
constexpr uint32_t HTTP_ADDREQ_FLAG_ADD = 0x20000000;
constexpr uint32_t HTTP_ADDREQ_FLAG_REPLACE = 0x80000000;

// Information levels of HttpQueryInfo; a level may be combined with HTTP_QUERY_FLAG_NUMBER.
constexpr uint32_t HTTP_QUERY_CONTENT_TYPE = 1;
constexpr uint32_t HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr uint32_t HTTP_QUERY_DATE = 9;
constexpr uint32_t HTTP_QUERY_LAST_MODIFIED = 11;
constexpr uint32_t HTTP_QUERY_VERSION = 18;
constexpr uint32_t HTTP_QUERY_STATUS_CODE = 19;
constexpr uint32_t HTTP_QUERY_STATUS_TEXT = 20;
constexpr uint32_t HTTP_QUERY_RAW_HEADERS = 21;      // lines ended by a zero byte each
constexpr uint32_t HTTP_QUERY_RAW_HEADERS_CRLF = 22; // lines ended by CR LF, blank line last
constexpr uint32_t HTTP_QUERY_CONTENT_ENCODING = 29;
constexpr uint32_t HTTP_QUERY_LOCATION = 33;
constexpr uint32_t HTTP_QUERY_ACCEPT_RANGES = 42;
constexpr uint32_t HTTP_QUERY_CONTENT_DISPOSITION = 47;
constexpr uint32_t HTTP_QUERY_CUSTOM = 65535; // the buffer holds the header name on entry
constexpr uint32_t HTTP_QUERY_FLAG_NUMBER = 0x20000000;

// Options of InternetQueryOption / InternetSetOption. Time-outs are milliseconds, kept by a
// session, connection or request for itself and what is made under it (0: as the parent has it).
// Send and receive time-outs end a transfer that has been silent for that long (counted in whole
// seconds); a slow one that keeps moving goes on.
constexpr uint32_t INTERNET_OPTION_CONNECT_TIMEOUT = 2;
constexpr uint32_t INTERNET_OPTION_SEND_TIMEOUT = 5;
constexpr uint32_t INTERNET_OPTION_RECEIVE_TIMEOUT = 6;
constexpr uint32_t INTERNET_OPTION_DATA_SEND_TIMEOUT = 7;
constexpr uint32_t INTERNET_OPTION_DATA_RECEIVE_TIMEOUT = 8;
constexpr uint32_t INTERNET_OPTION_USERNAME = 28;
constexpr uint32_t INTERNET_OPTION_PASSWORD = 29;
constexpr uint32_t INTERNET_OPTION_SECURITY_FLAGS = 31;
// The URL a request's answer came from, after the redirects that were followed (query only).
constexpr uint32_t INTERNET_OPTION_URL = 34;
constexpr uint32_t INTERNET_OPTION_PROXY_USERNAME = 43;
constexpr uint32_t INTERNET_OPTION_PROXY_PASSWORD = 44;
constexpr uint32_t INTERNET_OPTION_HTTP_DECODING = 65;
constexpr uint32_t INTERNET_OPTION_MAX_CONNS_PER_SERVER = 73;     // process-wide, kept only
constexpr uint32_t INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER = 74; // process-wide, kept only
constexpr uint32_t INTERNET_OPTION_CLIENT_CERT_CONTEXT = 84;
// Our own, on a session: the certificate authorities its TLS peers are checked against, instead
// of the system's (SSL_CERT_FILE, else OpenSSL's default): a PEM file of them, or a folder of
// them named as "openssl rehash" names them. Text values; empty for the system's.
constexpr uint32_t INTERNET_OPTION_CA_FILE = 1001;
constexpr uint32_t INTERNET_OPTION_CA_PATH = 1002;

// Security flags (the value of INTERNET_OPTION_SECURITY_FLAGS): problems of the server's
// certificate that the request ignores.
constexpr uint32_t SECURITY_FLAG_SECURE = 0x00000001; // read only: the request went over TLS
constexpr uint32_t SECURITY_FLAG_IGNORE_REVOCATION = 0x00000080;
constexpr uint32_t SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x00000100;
constexpr uint32_t SECURITY_FLAG_IGNORE_WRONG_USAGE = 0x00000200;
constexpr uint32_t SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;
constexpr uint32_t SECURITY_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000;

// FtpOpenFile.
constexpr uint32_t GENERIC_READ = 0x80000000;
constexpr uint32_t FTP_TRANSFER_TYPE_BINARY = 2;

// InternetSetFilePointer.
constexpr uint32_t FILE_BEGIN = 0;
constexpr uint32_t FILE_CURRENT = 1;
constexpr uint32_t FILE_END = 2;
constexpr uint32_t INVALID_SET_FILE_POINTER = 0xFFFFFFFF;

// InternetErrorDlg.
constexpr uint32_t FLAGS_ERROR_UI_FILTER_FOR_ERRORS = 0x01;
constexpr uint32_t FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS = 0x02;
constexpr uint32_t FLAGS_ERROR_UI_FLAGS_GENERATE_DATA = 0x04;

// The system error codes the client sets besides its own (ERROR_INVALID_HANDLE and others) are
// the platform layer's, in last_error.h.

// The client's own error codes (texts in the platform's error table).
constexpr uint32_t ERROR_INTERNET_TIMEOUT = 12002;
constexpr uint32_t ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr uint32_t ERROR_INTERNET_INVALID_URL = 12005;
constexpr uint32_t ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr uint32_t ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr uint32_t ERROR_INTERNET_INVALID_OPTION = 12009;
constexpr uint32_t ERROR_INTERNET_BAD_OPTION_LENGTH = 12010;
constexpr uint32_t ERROR_INTERNET_OPTION_NOT_SETTABLE = 12011;
constexpr uint32_t ERROR_INTERNET_LOGIN_FAILURE = 12015;
constexpr uint32_t ERROR_INTERNET_INVALID_OPERATION = 12016;
constexpr uint32_t ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr uint32_t ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr uint32_t ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
constexpr uint32_t ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr uint32_t ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr uint32_t ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr uint32_t ERROR_INTERNET_FORCE_RETRY = 12032;
constexpr uint32_t ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
constexpr uint32_t ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
constexpr uint32_t ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED = 12044;
constexpr uint32_t ERROR_INTERNET_INVALID_CA = 12045;
constexpr uint32_t ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr uint32_t ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr uint32_t ERROR_HTTP_INVALID_HEADER = 12153;
constexpr uint32_t ERROR_HTTP_INVALID_QUERY_REQUEST = 12154;
constexpr uint32_t ERROR_HTTP_HEADER_ALREADY_EXISTS = 12155;
constexpr uint32_t ERROR_HTTP_REDIRECT_FAILED = 12156;
constexpr uint32_t ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;

// Status callbacks, made on the thread of the call that reports them.
constexpr uint32_t INTERNET_STATUS_RESOLVING_NAME = 10;       // host name
constexpr uint32_t INTERNET_STATUS_NAME_RESOLVED = 11;        // address text
constexpr uint32_t INTERNET_STATUS_CONNECTING_TO_SERVER = 20; // address text
constexpr uint32_t INTERNET_STATUS_CONNECTED_TO_SERVER = 21;  // address text
constexpr uint32_t INTERNET_STATUS_SENDING_REQUEST = 30;
constexpr uint32_t INTERNET_STATUS_REQUEST_SENT = 31;
constexpr uint32_t INTERNET_STATUS_RECEIVING_RESPONSE = 40;
constexpr uint32_t INTERNET_STATUS_RESPONSE_RECEIVED = 41; // uint32_t byte count
constexpr uint32_t INTERNET_STATUS_HANDLE_CLOSING = 70;    // the handle
constexpr uint32_t INTERNET_STATUS_REDIRECT = 110;         // the new URL

using INTERNET_STATUS_CALLBACK = void (*)(HINTERNET Handle, uintptr_t Context,
                                          uint32_t InternetStatus, void* StatusInformation,
                                          uint32_t StatusInformationLength);
// InternetSetStatusCallback's answer for a handle that cannot take a callback.
inline const INTERNET_STATUS_CALLBACK INTERNET_INVALID_STATUS_CALLBACK =
    reinterpret_cast<INTERNET_STATUS_CALLBACK>(static_cast<uintptr_t>(-1));

// A client certificate as INTERNET_OPTION_CLIENT_CERT_CONTEXT takes it: the certificate and its
// private key. The request takes references of its own, so the context may go after the call.
struct CERT_CONTEXT {
    X509* Certificate;
    EVP_PKEY* PrivateKey;
};

// One entry of an FTP listing. An entry with no other attribute is FILE_ATTRIBUTE_NORMAL.
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400; // a symbolic link
struct WIN32_FIND_DATA {
    uint32_t dwFileAttributes = 0;
    TqnFileTime ftCreationTime = 0;
    TqnFileTime ftLastAccessTime = 0;
    TqnFileTime ftLastWriteTime = 0; // 0 when the server did not tell (no MDTM)
    uint32_t nFileSizeHigh = 0;
    uint32_t nFileSizeLow = 0;
    char cFileName[260] = {};
};

// Every call returns null, false or 0 on failure and leaves the reason in GetLastError; a server
// reply that explains a failure is kept for InternetGetLastResponseInfo (code 12003).

// A session. Proxy is the text "host:port" for every scheme, or a list of "scheme=URL" entries
// separated by blanks or ";"; ProxyBypass lists hosts ("*.example.org", "<local>") that go direct.
HINTERNET InternetOpen(const char* Agent, uint32_t AccessType, const char* Proxy,
                       const char* ProxyBypass, uint32_t Flags);
// A server of the session. Nothing goes over the network until a request is sent or a file
// opened. Context comes back in status callbacks of this handle and its children.
HINTERNET InternetConnect(HINTERNET Session, const char* ServerName, INTERNET_PORT Port,
                          const char* UserName, const char* Password, uint32_t Service,
                          uint32_t Flags, uintptr_t Context);
// An HTTP request on a connection; nothing is sent yet. AcceptTypes ends with a null entry.
HINTERNET HttpOpenRequest(HINTERNET Connect, const char* Verb, const char* ObjectName,
                          const char* Version, const char* Referrer, const char** AcceptTypes,
                          uint32_t Flags, uintptr_t Context);
// Header lines ("Name: value", separated by CR LF); HeadersLength -1 means up to the zero byte.
bool HttpAddRequestHeaders(HINTERNET Request, const char* Headers, int32_t HeadersLength,
                           uint32_t Modifiers);
// Sends the request and returns once the final response header is in (after redirects, and after
// the authentication rounds of credentials set as options). Body bytes are read afterwards.
bool HttpSendRequest(HINTERNET Request, const char* Headers, int32_t HeadersLength,
                     const void* Optional, uint32_t OptionalLength);
// A text (zero-terminated; BufferLength out = its length without the zero) or, with
// HTTP_QUERY_FLAG_NUMBER, a uint32_t. Without a buffer or with one too small: false,
// ERROR_INSUFFICIENT_BUFFER, and BufferLength = the bytes needed. Index (optional) picks the
// n-th field of that name and is advanced.
bool HttpQueryInfo(HINTERNET Request, uint32_t InfoLevel, void* Buffer, uint32_t* BufferLength,
                   uint32_t* Index);
bool InternetQueryOption(HINTERNET Handle, uint32_t Option, void* Buffer, uint32_t* BufferLength);
bool InternetSetOption(HINTERNET Handle, uint32_t Option, const void* Buffer,
                       uint32_t BufferLength);
// The client's own dialog for a request error. A program without a desktop has none to show, so
// the user can never confirm: the answer is ERROR_CANCELLED unless a desktop front end installed
// a handler.
using TqnInternetErrorDialog = uint32_t (*)(void* Window, HINTERNET Request, uint32_t Error,
                                            uint32_t Flags);
void SetInternetErrorDialog(TqnInternetErrorDialog Dialog);
uint32_t InternetErrorDlg(void* Window, HINTERNET Request, uint32_t Error, uint32_t Flags,
                          void** Data);
// Positions the body of a sent request, or an open FTP file. For a request, moving to the end
// succeeds only when the response has a known length and the server accepts byte ranges. An FTP
// file moves anywhere up to its size: the transfer starts again from there (REST), so a broken
// download goes on at its first missing byte. The new position (low 32 bits), or
// INVALID_SET_FILE_POINTER.
uint32_t InternetSetFilePointer(HINTERNET File, int32_t DistanceToMove, int32_t* DistanceToMoveHigh,
                                uint32_t MoveMethod, uintptr_t Context);
// The next body bytes of a sent request or an open FTP file, at most NumberOfBytesToRead;
// NumberOfBytesRead is 0 at the end of the data.
bool InternetReadFile(HINTERNET File, void* Buffer, uint32_t NumberOfBytesToRead,
                      uint32_t* NumberOfBytesRead);
// Takes the bytes a sink stores; fewer than Size (0 too) when it wants no more now. It runs on
// the calling thread, inside the client's own receiving, and must not throw.
using InternetBodySink = size_t (*)(void* Context, const char* Data, size_t Size);
// The next body bytes of a sent request or an open FTP file, handed to Sink straight from the
// client's receive buffer (no copy in between) as they come: returns once Sink took fewer than it
// was given, at most NumberOfBytesWanted were taken, the data ended, or bytes were taken and
// about a tenth of a second went by. What Sink did not take is handed to the next read.
// NumberOfBytesTaken is 0 at the end of the data; no byte within the receive time-out fails.
bool InternetReadFileToSink(HINTERNET File, InternetBodySink Sink, void* Context,
                            uint64_t NumberOfBytesWanted, uint64_t* NumberOfBytesTaken);
// Starts reading an FTP file; returns once the server has accepted the transfer.
HINTERNET FtpOpenFile(HINTERNET Connect, const char* FileName, uint32_t Access, uint32_t Flags,
                      uintptr_t Context);
// FtpOpenFile of a part of the file, the bytes from First to Last (-1: to the end): the transfer
// begins at First (REST, none for 0) and ends after Last (ABOR), so a part costs the server no
// more than its own bytes. A server that refuses REST fails it with
// ERROR_INTERNET_INVALID_OPERATION.
HINTERNET FtpOpenFileRange(HINTERNET Connect, const char* FileName, uint32_t Access, uint32_t Flags,
                           uint64_t First, int64_t Last, uintptr_t Context);
// The size of an open FTP file from the server's SIZE reply (0 when unknown), the whole file's
// also for a part.
uint32_t FtpGetFileSize(HINTERNET File, uint32_t* FileSizeHigh);
// The first entry that SearchFile names, and a handle for the next ones (InternetFindNextFile).
// A file's name gives that file alone: its size from the SIZE reply and its last-write time from
// the MDTM reply. A folder (a name that ends with "/", an empty one, or one that is no file),
// or a name with "*" or "?" in its last part, gives the folder's entries, or those that match;
// "." and ".." are left out. Nothing found: null and ERROR_NO_MORE_FILES, with the server's reply
// kept when it refused. Folder entries come from MLSD when the server offers it, otherwise from
// LIST lines read by the parsers registered in ftp_listing.h; with neither, ERROR_NOT_SUPPORTED.
HINTERNET FtpFindFirstFile(HINTERNET Connect, const char* SearchFile, WIN32_FIND_DATA* FindData,
                           uint32_t Flags, uintptr_t Context);
// The next entry of a find handle; false with ERROR_NO_MORE_FILES after the last one. The folder's
// listing is read as the entries are asked for, so a slow caller keeps the transfer open.
bool InternetFindNextFile(HINTERNET Find, WIN32_FIND_DATA* FindData);
// Callbacks for the handle and the children made after it; returns the previous callback.
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET Handle,
                                                   INTERNET_STATUS_CALLBACK Callback);
// Closes a handle and its children, from any thread: a call blocked on them returns false with
// ERROR_INTERNET_OPERATION_CANCELLED, and the thread of that call frees what it used.
bool InternetCloseHandle(HINTERNET Handle);

// How many handles are open now (for leak checks in tests).
size_t InternetOpenHandleCount();

} // namespace qn
