/*
 * Provides the C-style internet calls on top of the objects behind the handles: each call finds
 * the object for its handle, checks the arguments and hands the work to that object. A session is
 * opened first, then a connection on it, then a request or FTP handle on the connection. Calls
 * that drive an open transfer go through OnTransfer, which runs them one at a time per handle,
 * while option calls and header queries skip that queue and so can be answered during a long read.
 * Failures show in the return value, with the reason in the last error. Shared pointers keep an
 * object alive for a call in progress even when another thread closes its handle.
 */
#include "platform/internet/internet_client.h"

#include "platform/internet/ftp_file.h"
#include "platform/internet/ftp_find.h"
#include "platform/internet/http_request.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <type_traits>

namespace qn {

using namespace internet;

namespace {

// Null becomes the empty string, because building a std::string from a null pointer is undefined.
// After this a null argument and an empty one can no longer be told apart.
std::string TextOf(const char* Text) {
    return Text ? Text : "";
}

// Texts that go into request header lines must stay one line each.
bool HasLineBreak(const std::string& Text) {
    // Either character alone counts, so a lone line feed is caught as well as a CR LF pair.
    return Text.find_first_of("\r\n") != std::string::npos;
}

// A method name is an HTTP token; anything else would rewrite the request line.
bool IsToken(const std::string& Text) {
    // The unsigned char parameter keeps bytes above 127 within the range std::isalnum accepts.
    // Empty text passes, since all_of over nothing is true, so a null verb is let through here.
    return std::all_of(Text.begin(), Text.end(), [](unsigned char C) {
        return std::isalnum(C) || std::strchr("!#$%&'*+-.^_`|~", C);
    });
}

// Process-wide values, reached by passing a null handle to the option calls. They are atomic
// because no lock covers them.
std::atomic<uint32_t> MaxConnectionsPerServer{2};
std::atomic<uint32_t> MaxConnectionsPer10Server{4};
// Null until SetInternetErrorDialog is called; InternetErrorDlg then answers ERROR_CANCELLED.
std::atomic<TqnInternetErrorDialog> ErrorDialog{nullptr};

// The object of an open handle of the wanted kind; null with the last error set otherwise, also
// for a handle closed while a call of another thread still holds it.
template <class T> std::shared_ptr<T> FindOpen(HINTERNET Handle) {
    EnsureLibraryReady();
    std::shared_ptr<T> Object = FindAs<T>(Handle);
    // This is a check at one moment only. A close that comes later does not invalidate the
    // returned pointer, but the object may turn cancelled while the caller uses it.
    if (Object && Object->Cancelled()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return Object;
}

// Runs a call on a transfer handle of the wanted kind, one call per handle at a time. A call
// made from within another call on the same handle (from its status callback) is refused.
template <class T, class Call, class Result>
Result OnTransfer(HINTERNET Handle, Result Failed, Call&& Body) {
    EnsureLibraryReady();
    std::shared_ptr<T> Object = FindAs<T>(Handle);
    if (!Object) return Failed;
    // Tested before locking, because a std::mutex must not be locked twice by the same thread.
    // Only this thread ever stores its own id here, so a match is certain; any other value just
    // means going on to wait for the lock.
    if (Object->CallOwner.load() == std::this_thread::get_id()) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return Failed;
    }
    std::lock_guard<std::mutex> Guard(Object->CallLock);
    Object->CallOwner = std::this_thread::get_id();
    // Declared after Guard and so destroyed before it: the owner is cleared while the lock is
    // still held. In the reverse order this could wipe the id that the next caller had just
    // stored. The destructor also covers a Body that throws.
    struct Release {
        T& Held;
        ~Release() { Held.CallOwner = std::thread::id(); }
    } Releaser{*Object};
    // Checked only once the lock is held, since the handle may have been closed while this call
    // waited behind another one.
    if (Object->Cancelled()) {
        SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
        return Failed;
    }
    return Body(*Object);
}

bool TimeOutAnswer(InternetObject& Object, uint32_t Option, void* Buffer, uint32_t* Length) {
    return AnswerUint32(Object.TimeOut(Option), Buffer, Length);
}

// A Length of 0 means the text is zero-terminated. Otherwise at most Length bytes are read,
// stopping at the first zero: "abcdef" with Length 3 gives "abc", and "abc" with Length 4,
// counting its terminator, also gives "abc".
bool SetText(std::string& Target, const void* Buffer, uint32_t Length) {
    if (!Buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto* Text = static_cast<const char*>(Buffer);
    Target.assign(Text, Length ? strnlen(Text, Length) : std::strlen(Text));
    return true;
}

// Length must not be null, and the caller holds whatever lock guards Text until this returns.
bool QueryText(const std::string& Text, void* Buffer, uint32_t* Length) {
    // On failure Length receives the size needed with the terminator, on success the length
    // without it: for "abc" that is 4 and then 3. A null Buffer is thus a way to ask for the size.
    if (!Buffer || *Length < Text.size() + 1) {
        *Length = static_cast<uint32_t>(Text.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    std::memcpy(Buffer, Text.c_str(), Text.size() + 1);
    *Length = static_cast<uint32_t>(Text.size());
    return true;
}

// The result points into Login itself, so callers keep the lock guarding Login for as long as they
// use the pointer. Null means that the option is not a credential, and the caller goes on to its
// other cases.
std::string* CredentialField(Credentials& Login, uint32_t Option) {
    switch (Option) {
    case INTERNET_OPTION_USERNAME:
        return &Login.UserName;
    case INTERNET_OPTION_PASSWORD:
        return &Login.Password;
    case INTERNET_OPTION_PROXY_USERNAME:
        return &Login.ProxyUserName;
    case INTERNET_OPTION_PROXY_PASSWORD:
        return &Login.ProxyPassword;
    default:
        return nullptr;
    }
}

// Null for an option that has no process-wide value, which the callers turn into
// ERROR_INTERNET_INVALID_OPTION.
std::atomic<uint32_t>* ProcessOption(uint32_t Option) {
    if (Option == INTERNET_OPTION_MAX_CONNS_PER_SERVER) return &MaxConnectionsPerServer;
    if (Option == INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER) return &MaxConnectionsPer10Server;
    return nullptr;
}

} // namespace

HINTERNET InternetOpen(const char* Agent, uint32_t AccessType, const char* Proxy,
                       const char* ProxyBypass, uint32_t) {
    EnsureLibraryReady();
    // Checked before anything is registered, so a refused call leaves no handle behind. A null
    // Agent counts as empty and passes.
    if ((AccessType != INTERNET_OPEN_TYPE_PRECONFIG && AccessType != INTERNET_OPEN_TYPE_DIRECT &&
         AccessType != INTERNET_OPEN_TYPE_PROXY) ||
        HasLineBreak(TextOf(Agent))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Register(std::make_shared<Session>(TextOf(Agent), AccessType, TrimBlanks(TextOf(Proxy)),
                                              TrimBlanks(TextOf(ProxyBypass))));
}

HINTERNET InternetConnect(HINTERNET SessionHandle, const char* ServerName, INTERNET_PORT Port,
                          const char* UserName, const char* Password, uint32_t Service,
                          uint32_t Flags, uintptr_t Context) {
    EnsureLibraryReady();
    std::shared_ptr<Session> Owner = FindAs<Session>(SessionHandle);
    if (!Owner) return nullptr;
    // The service is fixed here for the life of the connection. HttpOpenRequest and OpenFtpHandle
    // later test it, because HTTP and FTP connections share one handle type.
    if (Service != INTERNET_SERVICE_HTTP && Service != INTERNET_SERVICE_FTP) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!PlainHost(TextOf(ServerName))) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    // Null names and passwords become empty text. The proxy fields are not filled here; they can
    // be set later on the connection or the request through InternetSetOption.
    Credentials Login;
    Login.UserName = TextOf(UserName);
    Login.Password = TextOf(Password);
    return Register(
        std::make_shared<Connect>(Owner, TextOf(ServerName), Port, Login, Service, Flags, Context));
}

HINTERNET HttpOpenRequest(HINTERNET ConnectHandle, const char* Verb, const char* ObjectName,
                          const char* Version, const char* Referrer, const char** AcceptTypes,
                          uint32_t Flags, uintptr_t Context) {
    EnsureLibraryReady();
    std::shared_ptr<Connect> Server = FindAs<Connect>(ConnectHandle);
    if (!Server) return nullptr;
    // FindAs has only established that this is a connection, so an FTP connection has to be turned
    // away separately.
    if (Server->Service() != INTERNET_SERVICE_HTTP) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    // AcceptTypes is an array ended by a null pointer, and a null array means no types. The
    // entries are joined into one value: "text/html" and "image/png" become "text/html,
    // image/png".
    std::string Accept;
    for (const char** Type = AcceptTypes; Type && *Type; ++Type)
        Accept += (Accept.empty() ? "" : ", ") + std::string(*Type);
    // Accept is tested after joining, so a line break in any single type refuses the whole call.
    if (!IsToken(TextOf(Verb)) || HasLineBreak(TextOf(ObjectName)) ||
        HasLineBreak(TextOf(Referrer)) || HasLineBreak(Accept)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The connection's flags are added to the request's own, so a flag set on the connection
    // cannot be switched off for one request. INTERNET_FLAG_SECURE given to InternetConnect, for
    // example, makes every request opened on that connection secure.
    return Register(std::make_shared<HttpRequest>(Server, TextOf(Verb), TextOf(ObjectName),
                                                  TextOf(Version), TextOf(Referrer), Accept,
                                                  Flags | Server->Flags(), Context));
}

bool HttpAddRequestHeaders(HINTERNET Request, const char* Headers, int32_t HeadersLength,
                           uint32_t Modifiers) {
    if (!Headers) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // A negative length means zero-terminated text. Otherwise the length is an upper limit, and
    // strnlen stops earlier at a zero byte. The copy is made before OnTransfer, which may have to
    // wait for another call.
    std::string Text = HeadersLength < 0 ? std::string(Headers)
                                         : std::string(Headers, strnlen(Headers, HeadersLength));
    return OnTransfer<HttpRequest>(
        Request, false, [&](HttpRequest& Object) { return Object.AddHeaders(Text, Modifiers); });
}

bool HttpSendRequest(HINTERNET Request, const char* Headers, int32_t HeadersLength,
                     const void* Optional, uint32_t OptionalLength) {
    // Unlike in HttpAddRequestHeaders, null headers are allowed here and simply add nothing to
    // this send.
    std::string Text;
    if (Headers)
        Text = HeadersLength < 0 ? std::string(Headers)
                                 : std::string(Headers, strnlen(Headers, HeadersLength));
    return OnTransfer<HttpRequest>(Request, false, [&](HttpRequest& Object) {
        return Object.Send(Text, Optional, OptionalLength);
    });
}

bool HttpQueryInfo(HINTERNET Request, uint32_t InfoLevel, void* Buffer, uint32_t* BufferLength,
                   uint32_t* Index) {
    // Answered from what the request keeps under its state lock, never behind a running call.
    std::shared_ptr<HttpRequest> Object = FindOpen<HttpRequest>(Request);
    return Object && Object->QueryInfo(InfoLevel, Buffer, BufferLength, Index);
}

bool InternetQueryOption(HINTERNET Handle, uint32_t Option, void* Buffer, uint32_t* BufferLength) {
    EnsureLibraryReady();
    if (!BufferLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Without a handle only the process-wide values can be queried, and no object is looked up.
    if (!Handle) {
        std::atomic<uint32_t>* Value = ProcessOption(Option);
        if (!Value) {
            SetLastError(ERROR_INTERNET_INVALID_OPTION);
            return false;
        }
        return AnswerUint32(Value->load(), Buffer, BufferLength);
    }
    // FindOpen rather than OnTransfer, so a query neither waits for a running call on the handle
    // nor is refused inside its status callback.
    std::shared_ptr<InternetObject> Object = FindOpen<InternetObject>(Handle);
    if (!Object) return false;
    // Timeouts belong to InternetObject, so they are answered for any kind of handle before the
    // kind is examined.
    if (InternetObject::IsTimeOutOption(Option))
        return TimeOutAnswer(*Object, Option, Buffer, BufferLength);
    if (auto Request = std::dynamic_pointer_cast<HttpRequest>(Object)) {
        // Held until the text has been copied out, because Login and EffectiveUrl are read by
        // reference and another thread may change them.
        std::lock_guard<std::mutex> Guard(Request->StateLock);
        // The secure bit is worked out from the request's flags for each answer and is not kept
        // among the ignored problems.
        if (Option == INTERNET_OPTION_SECURITY_FLAGS)
            return AnswerUint32(Request->IgnoredProblems() |
                                    (Request->Secure() ? SECURITY_FLAG_SECURE : 0),
                                Buffer, BufferLength);
        // Reads the request's own login only. Credentials set on the connection are not looked up
        // here, so they do not appear in the answer.
        if (std::string* Field = CredentialField(Request->Login, Option))
            return QueryText(*Field, Buffer, BufferLength);
        // While no effective URL is known, the option falls through to the invalid option error
        // below instead of returning empty text.
        if (Option == INTERNET_OPTION_URL && !Request->EffectiveUrl().empty())
            return QueryText(Request->EffectiveUrl(), Buffer, BufferLength);
    } else if (auto Server = std::dynamic_pointer_cast<Connect>(Object)) {
        std::lock_guard<std::mutex> Guard(Server->Lock);
        if (std::string* Field = CredentialField(Server->Login, Option))
            return QueryText(*Field, Buffer, BufferLength);
    }
    // Reached by options the object's kind does not know, and by kinds with no branch above, such
    // as sessions and FTP handles.
    SetLastError(ERROR_INTERNET_INVALID_OPTION);
    return false;
}

bool InternetSetOption(HINTERNET Handle, uint32_t Option, const void* Buffer,
                       uint32_t BufferLength) {
    EnsureLibraryReady();
    if (!Handle) {
        std::atomic<uint32_t>* Value = ProcessOption(Option);
        if (!Value) {
            SetLastError(ERROR_INTERNET_INVALID_OPTION);
            return false;
        }
        if (!Buffer || BufferLength < sizeof(uint32_t)) {
            SetLastError(ERROR_INTERNET_BAD_OPTION_LENGTH);
            return false;
        }
        // Copied bytewise, because the caller's buffer need not be aligned for a uint32_t.
        uint32_t NewValue;
        std::memcpy(&NewValue, Buffer, sizeof NewValue);
        Value->store(NewValue);
        return true;
    }
    std::shared_ptr<InternetObject> Object = FindOpen<InternetObject>(Handle);
    if (!Object) return false;
    if (InternetObject::IsTimeOutOption(Option)) {
        if (!Buffer || BufferLength < sizeof(uint32_t)) {
            SetLastError(ERROR_INTERNET_BAD_OPTION_LENGTH);
            return false;
        }
        uint32_t Milliseconds;
        std::memcpy(&Milliseconds, Buffer, sizeof Milliseconds);
        return Object->SetTimeOut(Option, Milliseconds);
    }
    if (auto Request = std::dynamic_pointer_cast<HttpRequest>(Object)) {
        // The same lock as in InternetQueryOption, so a query on another thread never sees a
        // half-written user name or password.
        std::lock_guard<std::mutex> Guard(Request->StateLock);
        switch (Option) {
        case INTERNET_OPTION_SECURITY_FLAGS: {
            if (!Buffer || BufferLength < sizeof(uint32_t)) {
                SetLastError(ERROR_INTERNET_BAD_OPTION_LENGTH);
                return false;
            }
            uint32_t Flags;
            std::memcpy(&Flags, Buffer, sizeof Flags);
            // The secure bit describes the request and is not a problem to ignore, so it is masked
            // out. A caller can therefore query the flags, add one bit and write the whole value
            // back.
            Request->SetIgnoredProblems(Flags & ~SECURITY_FLAG_SECURE);
            return true;
        }
        // An empty buffer is a valid setting here, not an error as with the flags above: it
        // selects no certificate and passes null for both parts.
        case INTERNET_OPTION_CLIENT_CERT_CONTEXT:
            if (!Buffer || BufferLength == 0) {
                Request->SetClientCertificate(true, nullptr, nullptr);
            } else {
                auto* Context = static_cast<const CERT_CONTEXT*>(Buffer);
                Request->SetClientCertificate(true, Context->Certificate, Context->PrivateKey);
            }
            return true;
        case INTERNET_OPTION_HTTP_DECODING:
            // Bodies pass through as the server sent them; decoding is the caller's business.
            SetLastError(ERROR_INTERNET_INVALID_OPTION);
            return false;
        // Credential options return from here. Anything else leaves the switch and ends at the
        // common invalid option error.
        default:
            if (std::string* Field = CredentialField(Request->Login, Option))
                return SetText(*Field, Buffer, BufferLength);
        }
    } else if (auto Server = std::dynamic_pointer_cast<Connect>(Object)) {
        std::lock_guard<std::mutex> Guard(Server->Lock);
        if (std::string* Field = CredentialField(Server->Login, Option))
            return SetText(*Field, Buffer, BufferLength);
    } else if (auto Owner = std::dynamic_pointer_cast<Session>(Object);
               Owner && (Option == INTERNET_OPTION_CA_FILE || Option == INTERNET_OPTION_CA_PATH)) {
        // Read into a local first, so a null buffer fails before the session's setting is touched.
        std::string Value;
        if (!SetText(Value, Buffer, BufferLength)) return false;
        Owner->SetCa(Option, std::move(Value));
        return true;
    }
    SetLastError(ERROR_INTERNET_INVALID_OPTION);
    return false;
}

// Passing null brings back the ERROR_CANCELLED answer of InternetErrorDlg.
void SetInternetErrorDialog(TqnInternetErrorDialog Dialog) {
    ErrorDialog = Dialog;
}

uint32_t InternetErrorDlg(void* Window, HINTERNET Request, uint32_t Error, uint32_t Flags, void**) {
    // Loaded once, so the pointer tested is the pointer called even if another thread replaces the
    // dialog in between.
    TqnInternetErrorDialog Dialog = ErrorDialog.load();
    return Dialog ? Dialog(Window, Request, Error, Flags) : ERROR_CANCELLED;
}

uint32_t InternetSetFilePointer(HINTERNET File, int32_t DistanceToMove, int32_t* DistanceToMoveHigh,
                                uint32_t MoveMethod, uintptr_t) {
    // Looks up the common base, since requests and FTP files can both be positioned. For an FTP
    // object the kind must match as well as the class; every other transfer gets the handle type
    // error.
    return OnTransfer<Transfer>(File, INVALID_SET_FILE_POINTER, [&](Transfer& Object) {
        if (auto* Request = dynamic_cast<HttpRequest*>(&Object))
            return Request->SetFilePointer(DistanceToMove, DistanceToMoveHigh, MoveMethod);
        if (auto* Ftp = dynamic_cast<FtpFile*>(&Object); Ftp && Ftp->Kind() == HandleKind::FtpFile)
            return Ftp->SetFilePointer(DistanceToMove, DistanceToMoveHigh, MoveMethod);
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return INVALID_SET_FILE_POINTER;
    });
}

namespace {

// Runs Read on the request or FTP file of File; a find handle has no body to read.
template <class Reading> bool OnReadableTransfer(HINTERNET File, Reading&& Read) {
    // The kind is tested inside the call, so Read runs with the handle's call lock held and only
    // after the check for cancellation.
    return OnTransfer<Transfer>(File, false, [&](Transfer& Object) {
        if (Object.Kind() == HandleKind::Find) {
            SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
            return false;
        }
        return Read(Object);
    });
}

} // namespace

bool InternetReadFile(HINTERNET File, void* Buffer, uint32_t NumberOfBytesToRead,
                      uint32_t* NumberOfBytesRead) {
    // A null Buffer is accepted when no bytes are asked for. The count is zeroed before the handle
    // is looked up, so it reads 0 even when the handle turns out to be wrong.
    if (!NumberOfBytesRead || (!Buffer && NumberOfBytesToRead)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *NumberOfBytesRead = 0;
    return OnReadableTransfer(File, [&](Transfer& Object) {
        return Object.Read(Buffer, NumberOfBytesToRead, *NumberOfBytesRead);
    });
}

bool InternetReadFileToSink(HINTERNET File, InternetBodySink Sink, void* Context,
                            uint64_t NumberOfBytesWanted, uint64_t* NumberOfBytesTaken) {
    if (!NumberOfBytesTaken || !Sink) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *NumberOfBytesTaken = 0;
    // The sink is used while this call owns the handle. If it calls back into a transfer function
    // on the same handle and thread, OnTransfer refuses that call.
    return OnReadableTransfer(File, [&](Transfer& Object) {
        return Object.ReadInto(Sink, Context, NumberOfBytesWanted, *NumberOfBytesTaken);
    });
}

namespace {

// An FTP handle, opened by Open before the caller gets it; it is in the handle table during the
// call, so that closing the session wakes it.
template <class T, class Opening>
HINTERNET OpenFtpHandle(HINTERNET ConnectHandle, uintptr_t Context, Opening&& Open) {
    EnsureLibraryReady();
    std::shared_ptr<Connect> Server = FindAs<Connect>(ConnectHandle);
    if (!Server) return nullptr;
    if (Server->Service() != INTERNET_SERVICE_FTP) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    std::shared_ptr<T> File;
    // The two constructors take different arguments, and if constexpr compiles only the branch
    // that fits T.
    if constexpr (std::is_same_v<T, FtpFind>)
        File = std::make_shared<FtpFind>(Server, Context);
    else
        File = std::make_shared<FtpFile>(HandleKind::FtpFile, Server, Context);
    HINTERNET Handle = Register(File);
    bool Opened;
    {
        // Keeps calls from other threads off the new handle until opening has finished. The inner
        // scope releases the lock before the cleanup below.
        std::lock_guard<std::mutex> Guard(File->CallLock);
        Opened = Open(*File);
    }
    if (!Opened) {
        // Saved first, because the cleanup calls may change the last error. The caller should see
        // why opening failed, with its detail text.
        const uint32_t Error = GetLastError();
        const std::string Detail = LastErrorDetail();
        File->ExchangeStatusCallback(nullptr); // the caller never had this handle
        Unregister(Handle);
        // A look at an entry that is not there finds no file rather than failing.
        if (File->Kind() == HandleKind::Find && Error == ERROR_INTERNET_EXTENDED_ERROR)
            SetLastError(ERROR_NO_MORE_FILES);
        else
            SetLastError(Error, Detail);
        return nullptr;
    }
    return Handle;
}

} // namespace

HINTERNET FtpOpenFile(HINTERNET Connect, const char* FileName, uint32_t Access, uint32_t Flags,
                      uintptr_t Context) {
    if (Access != GENERIC_READ) {
        // This client reads; it never writes to servers.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The lambda captures Path by reference, which is sound because OpenFtpHandle runs it before
    // returning.
    const std::string Path = TextOf(FileName);
    return OpenFtpHandle<FtpFile>(Connect, Context,
                                  [&](FtpFile& File) { return File.Open(Path, Flags, 0); });
}

HINTERNET FtpOpenFileRange(HINTERNET Connect, const char* FileName, uint32_t Access, uint32_t Flags,
                           uint64_t First, int64_t Last, uintptr_t Context) {
    // A negative Last skips the order check and sets no upper bound here. Otherwise First 100 with
    // Last 99 is refused, while First 100 with Last 100 passes. The sign is tested first, so the
    // cast only sees values it can represent.
    if (Access != GENERIC_READ || (Last >= 0 && static_cast<uint64_t>(Last) < First)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string Path = TextOf(FileName);
    return OpenFtpHandle<FtpFile>(
        Connect, Context, [&](FtpFile& File) { return File.Open(Path, Flags, First, Last); });
}

uint32_t FtpGetFileSize(HINTERNET File, uint32_t* FileSizeHigh) {
    uint32_t High = 0;
    // The failure value also fixes the result type, hence 0u and not 0. An unknown size, held as a
    // negative number, is reported as 0, so 0 can mean a failure, an unknown size or an empty
    // file.
    const uint32_t Low = OnTransfer<FtpFile>(File, 0u, [&](FtpFile& Object) {
        const uint64_t Size = Object.Size() < 0 ? 0 : static_cast<uint64_t>(Object.Size());
        // The size is split into two 32-bit halves: 5368709120 bytes (5 GiB) gives High 1 and Low
        // 1073741824.
        High = static_cast<uint32_t>(Size >> 32);
        return static_cast<uint32_t>(Size);
    });
    // Written on failure too, as 0, so the caller never combines Low with a stale upper half.
    if (FileSizeHigh) *FileSizeHigh = High;
    return Low;
}

HINTERNET FtpFindFirstFile(HINTERNET Connect, const char* SearchFile, WIN32_FIND_DATA* FindData,
                           uint32_t Flags, uintptr_t Context) {
    const std::string Path = TextOf(SearchFile);
    // First fills this local, and it is copied out only when the handle was opened. The caller's
    // structure stays untouched on failure, and a null FindData is allowed.
    WIN32_FIND_DATA Entry;
    HINTERNET Handle = OpenFtpHandle<FtpFind>(
        Connect, Context, [&](FtpFind& Find) { return Find.First(Path, Flags, Entry); });
    if (Handle && FindData) *FindData = Entry;
    return Handle;
}

bool InternetFindNextFile(HINTERNET Find, WIN32_FIND_DATA* FindData) {
    WIN32_FIND_DATA Entry;
    // Entry is again a local, so a failed step leaves the caller's previous entry intact.
    if (!OnTransfer<FtpFind>(Find, false, [&](FtpFind& Object) { return Object.Next(Entry); }))
        return false;
    if (FindData) *FindData = Entry;
    return true;
}

INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET Handle,
                                                   INTERNET_STATUS_CALLBACK Callback) {
    // Takes no call lock, so the callback can be exchanged while another call is running on the
    // handle.
    std::shared_ptr<InternetObject> Object = FindAs<InternetObject>(Handle);
    // Failure has a value of its own because null is a legitimate callback setting, meaning none.
    if (!Object) return INTERNET_INVALID_STATUS_CALLBACK;
    return Object->ExchangeStatusCallback(Callback);
}

bool InternetCloseHandle(HINTERNET Handle) {
    // Takes the handle and those opened under it out of the table. The shared pointers in Closed
    // keep the objects alive for the steps below.
    std::vector<std::shared_ptr<InternetObject>> Closed = Unregister(Handle);
    if (Closed.empty()) {
        // After a session is closed, a caller may still close the connection it opened on it. That
        // handle has already left the table, yet the call counts as a success.
        if (ForgetClosedWithParent(Handle)) return true; // its parent closed it already
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // All objects are marked before any is woken. With one combined loop, a thread woken on the
    // first object could still find a related one open and carry on with it.
    for (const auto& Object : Closed) Object->MarkClosed();
    for (const auto& Object : Closed) Object->Wake();
    // Every handle closed gets its own report, children before their parents; a call still
    // running on one reports nothing more.
    auto Depth = [](const InternetObject* Object) {
        // Counts the object itself and its ancestors: 1 for a session, 2 for its connection, 3 for
        // a request on that.
        int Count = 0;
        for (; Object; Object = Object->Parent().get()) ++Count;
        return Count;
    };
    // The greater depth goes first, so closing a session with one request reports in the order 3,
    // 2, 1. The stable sort keeps objects of equal depth in the order Unregister returned them.
    std::stable_sort(Closed.begin(), Closed.end(),
                     [&](const auto& A, const auto& B) { return Depth(A.get()) > Depth(B.get()); });
    for (const auto& Object : Closed) Object->ReportClosing();
    return true;
}

size_t InternetOpenHandleCount() {
    return RegisteredCount();
}

} // namespace qn
