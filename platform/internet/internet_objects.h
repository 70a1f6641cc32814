#pragma once

// The objects behind the internet client's handles. Only the client's own sources include this.

#include "platform/internet/internet_client.h"
#include "platform/last_error.h"
#include "platform/strings.h"

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qn::internet {

enum class HandleKind { Session, Connect, Request, FtpFile, Find };

// What every handle is. A call keeps its object alive with a shared pointer while it runs, so a
// handle closed meanwhile is freed by the thread of that call when the call returns.
class InternetObject {
public:
    InternetObject(HandleKind Kind, std::shared_ptr<InternetObject> Parent, uintptr_t Context);
    virtual ~InternetObject() = default;
    InternetObject(const InternetObject&) = delete;
    InternetObject& operator=(const InternetObject&) = delete;

    HandleKind Kind() const { return FKind; }
    HINTERNET Handle() const { return reinterpret_cast<HINTERNET>(FId); }
    const std::shared_ptr<InternetObject>& Parent() const { return FParent; }
    uintptr_t Context() const { return FContext; }

    // True when this handle or one of its ancestors has been closed.
    bool Cancelled() const;
    bool Closed() const { return FClosed; }
    bool Descends(const InternetObject* Ancestor) const;
    void MarkClosed() { FClosed = true; }
    // Ends a wait of a call blocked on this object (after MarkClosed).
    virtual void Wake() {}

    INTERNET_STATUS_CALLBACK StatusCallback() const { return FCallback; }
    INTERNET_STATUS_CALLBACK ExchangeStatusCallback(INTERNET_STATUS_CALLBACK Callback) {
        return FCallback.exchange(Callback);
    }
    // Reports progress to the handle's status callback, on the calling thread; nothing once the
    // handle is closed, so that "handle closing" stays its last report.
    void Status(uint32_t InternetStatus, const void* Information, uint32_t Length) const;
    // The last report of a closed handle.
    void ReportClosing() const;

    // Time-outs in milliseconds by option number (connect, send, receive, data send, data
    // receive); 0 means "as the parent has it", and none at all at the top.
    uint32_t TimeOut(uint32_t Option) const;
    bool SetTimeOut(uint32_t Option, uint32_t Milliseconds);
    static bool IsTimeOutOption(uint32_t Option);
    void Status(uint32_t InternetStatus, const std::string& Text) const;

    void SetId(uintptr_t Id) { FId = Id; }

private:
    const HandleKind FKind;
    const std::shared_ptr<InternetObject> FParent;
    const uintptr_t FContext;
    uintptr_t FId = 0;
    std::atomic<bool> FClosed{false};
    std::atomic<INTERNET_STATUS_CALLBACK> FCallback{nullptr};
    std::array<std::atomic<uint32_t>, 9> FTimeOuts{}; // by option number, 2 to 8 used
};

// Credentials that options may set on a connection or a request.
struct Credentials {
    std::string UserName, Password, ProxyUserName, ProxyPassword;
};

// A libcurl multi handle with the connections it keeps, and the sockets it opened, so that they
// can be shut down before it is cleaned up: libcurl says goodbye to FTP servers on cleanup and
// would wait for an answer that a stalled server never gives.
class TransferSlot {
public:
    explicit TransferSlot(std::string Key);
    ~TransferSlot();
    TransferSlot(const TransferSlot&) = delete;
    TransferSlot& operator=(const TransferSlot&) = delete;

    CURLM* Multi() const { return FMulti; }
    // Scheme, authority and proxy of the transfers that left their connections here.
    const std::string& Key() const { return FKey; }
    void SetKey(std::string Key) { FKey = std::move(Key); }
    // Makes every read on the slot's sockets see the end at once.
    void ShutDownSockets();

    static curl_socket_t OpenSocket(TransferSlot* Self, curl_sockaddr* Address);
    static int CloseSocket(void* Self, curl_socket_t Socket);

private:
    CURLM* FMulti;
    std::string FKey;
    std::mutex FLock; // guards FSockets
    std::vector<curl_socket_t> FSockets;
};

class Session : public InternetObject {
public:
    Session(std::string Agent, uint32_t AccessType, std::string Proxy, std::string Bypass);
    ~Session() override;

    const std::string& Agent() const { return FAgent; }
    // The trusted certificate authorities (INTERNET_OPTION_CA_FILE and _PATH); empty: the
    // system's.
    std::string CaFile() const {
        std::lock_guard<std::mutex> Guard(FCaLock);
        return FCaFile;
    }
    std::string CaPath() const {
        std::lock_guard<std::mutex> Guard(FCaLock);
        return FCaPath;
    }
    void SetCa(uint32_t Option, std::string Value) {
        std::lock_guard<std::mutex> Guard(FCaLock);
        (Option == INTERNET_OPTION_CA_FILE ? FCaFile : FCaPath) = std::move(Value);
    }
    // The proxy URL for a request, empty for a direct one.
    std::string ProxyFor(const std::string& Scheme, const std::string& Host) const;
    CURLSH* Share() const { return FShare; }

    // An idle slot whose connections fit Key best, or a new one.
    std::unique_ptr<TransferSlot> TakeSlot(const std::string& Key);
    // Keeps a slot whose transfer ended cleanly, with its connections, for the next transfer.
    void ReturnSlot(std::unique_ptr<TransferSlot> Slot);
    // Drops the idle slots (and their connections).
    void DropIdleSlots();

private:
    static void LockShare(CURL*, curl_lock_data Data, curl_lock_access, void* Self);
    static void UnlockShare(CURL*, curl_lock_data Data, void* Self);

    const std::string FAgent;
    const uint32_t FAccessType;
    const std::string FProxy, FBypass;
    CURLSH* FShare;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> FShareLocks;
    mutable std::mutex FCaLock;
    std::string FCaFile, FCaPath;
    static constexpr size_t IdleSlotLimit = 8;
    std::mutex FIdleLock;
    std::vector<std::unique_ptr<TransferSlot>> FIdle; // oldest first
};

class Connect : public InternetObject {
public:
    Connect(std::shared_ptr<InternetObject> Parent, std::string Host, INTERNET_PORT Port,
            Credentials Login, uint32_t Service, uint32_t Flags, uintptr_t Context);

    Session& OwningSession() const { return static_cast<Session&>(*Parent()); }
    const std::string& Host() const { return FHost; }
    INTERNET_PORT Port() const { return FPort; }
    uint32_t Service() const { return FService; }
    uint32_t Flags() const { return FFlags; }

    // The credentials as they stand now (options may change them from another thread).
    Credentials CurrentLogin() {
        std::lock_guard<std::mutex> Guard(Lock);
        return Login;
    }

    std::mutex Lock;   // guards Login
    Credentials Login; // from InternetConnect, replaced by options
    // Whether the server offers MLSD, learnt from its FEAT reply once: -1 not asked yet.
    std::atomic<int> MachineListing{-1};

private:
    const std::string FHost;
    const INTERNET_PORT FPort;
    const uint32_t FService;
    const uint32_t FFlags;
};

// One libcurl transfer driven on the calling thread through a multi handle of its own, so that
// the body can be pulled in the caller's chunk sizes and a close from another thread can wake it.
class Transfer : public InternetObject {
public:
    Transfer(HandleKind Kind, std::shared_ptr<InternetObject> Parent, uintptr_t Context);
    ~Transfer() override;

    Connect& OwningConnect() const { return static_cast<Connect&>(*Parent()); }
    void Wake() override;

    // One call at a time per handle. A call that comes back on the thread that holds it (from a
    // status callback) is refused instead of waiting for itself.
    std::mutex CallLock;
    std::atomic<std::thread::id> CallOwner{};
    // Guards what queries and options read and write, so they never wait behind a call.
    std::mutex StateLock;

    // Serves InternetReadFile; false with the last error set on failure.
    bool Read(void* Buffer, uint32_t Count, uint32_t& Done);
    // Serves InternetReadFileToSink.
    bool ReadInto(InternetBodySink Sink, void* Context, uint64_t Wanted, uint64_t& Done);

    // The server's last reply lines of FTP, or header lines of HTTP, as they came.
    const std::vector<std::string>& ReplyLines() const { return FReplyLines; }

    // Certificate problems of the server to let through (security flags).
    uint32_t IgnoredProblems() const { return FIgnoredProblems.load(); }
    void SetIgnoredProblems(uint32_t Flags) { FIgnoredProblems = Flags; }
    // A client certificate chosen by the caller; Set with null pointers means "go without one".
    void SetClientCertificate(bool Set, X509* Certificate, EVP_PKEY* PrivateKey);

    // From the TLS callbacks: whether a problem of the server's certificate is let through, and
    // that the server asked for a client certificate.
    bool Accepts(int Problem);
    void NoteCertificateRequested() { FServerAskedForCertificate = true; }

protected:
    // A fresh easy handle with the settings every transfer shares; false when libcurl fails.
    bool Begin(const std::string& Url, const std::string& Scheme);
    // Adds the easy handle to the multi handle and runs until Ready or the transfer's end.
    // False (last error set) when cancelled or when the transfer failed before Ready.
    template <class Predicate> bool RunUntil(Predicate Ready);
    // Stops the transfer where it is; later reads see the end of the data.
    void Stop();
    // Sets the last error for a failed transfer and returns false.
    bool Fail(CURLcode Code);
    // Whether the failure of the transfer lies in what the server answered (HTTP).
    virtual bool InvalidAnswer(CURLcode) const { return false; }
    // Asked about once a second while libcurl waits: true ends the transfer.
    virtual bool GiveUp() { return Cancelled(); }
    // True when every byte the server announced has been read, so that the end of the data
    // need not wait for the transfer's last words.
    virtual bool BodyComplete() const { return false; }

    // Each header line (HTTP) or reply line (FTP), without its line break; false ends the
    // transfer.
    virtual bool OnHeaderLine(const std::string& Line) = 0;

    // Keeps a header list alive as long as the easy handle that uses it.
    curl_slist* KeepList(curl_slist* List);
    // The proxy the current transfer goes through, empty when direct.
    const std::string& ProxyUrl() const { return FProxyUrl; }

    CURL* FEasy = nullptr;
    std::unique_ptr<TransferSlot> FSlot;
    std::mutex FSlotLock; // guards FSlot against Wake from another thread
    bool FAdded = false;
    bool FDone = false;
    bool FStopped = false;
    bool FPaused = false; // libcurl holds bytes back until the caller has read FPending
    CURLcode FResult = CURLE_OK;
    static constexpr size_t PendingLimit = 512 * 1024;
    std::string FPending; // body bytes received and not yet read
    size_t FPendingPos = 0;
    uint64_t FReadCount = 0;     // body bytes the caller has read
    uint64_t FReceivedCount = 0; // body bytes that came in
    // The sink of a ReadInto in progress: the body goes to it as libcurl hands it over.
    struct SinkRead {
        InternetBodySink Sink = nullptr;
        void* Context = nullptr;
        uint64_t Wanted = 0;
        uint64_t Done = 0;
        bool Full = false;    // the sink took less than it was given
        uint32_t Silence = 0; // the receive time-out with its grace (see Read), 0 for none
    } FSinkRead;
    std::vector<std::string> FReplyLines;
    char FErrorText[CURL_ERROR_SIZE] = {};
    uint32_t FCertificateError = 0; // the first certificate problem not ignored
    int FCertificateProblem = 0;    // and OpenSSL's number of it
    bool FServerAskedForCertificate = false;
    std::atomic<uint32_t> FIgnoredProblems{0};
    bool FClientCertificateSet = false; // these three under StateLock
    X509* FCertificate = nullptr;
    EVP_PKEY* FPrivateKey = nullptr;

private:
    bool Pump(bool Wait);
    // The receive time-out of the reads in milliseconds, with its grace; 0 for none.
    uint32_t ReadSilence();
    // What every read checks first; false with the last error set when none can be made.
    bool CanRead();
    // A read that finds every byte of the body in: true, the transfer's end waited for briefly.
    bool EndOfCompleteBody();
    // A read that waited out the receive time-out without a byte: fails, and so do later ones.
    bool SilenceEnds();
    // Hands Data to the sink of the read in progress; what it does not take goes to FPending.
    void GiveToSink(const char* Data, size_t Count);
    static size_t WriteBody(char* Data, size_t, size_t Count, void* Self);
    static size_t WriteHeader(char* Data, size_t, size_t Count, void* Self);
    static curl_socket_t OpenSocket(void* Self, curlsocktype Purpose, curl_sockaddr* Address);
    static int Progress(void* Self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int BeforeRequest(void* Self, char* RemoteAddress, char*, int, int);
    static CURLcode SetUpTls(CURL*, void* SslContext, void* Self);

    // Ends the easy handle; its slot goes back to the session when the transfer ended cleanly,
    // so that the next transfer can use its connection, and is shut down otherwise.
    void ReleaseEasy();
    CURLM* Multi() const { return FSlot ? FSlot->Multi() : nullptr; }

    std::string FHeaderPart; // a header line that came in pieces
    std::vector<curl_slist*> FLists;
    std::string FProxyUrl;
    // While a read waits for body bytes: when it gives up, so that a wait for the socket ends
    // then rather than at the next whole second.
    std::chrono::steady_clock::time_point FReadDeadline =
        std::chrono::steady_clock::time_point::max();
};

template <class Predicate> bool Transfer::RunUntil(Predicate Ready) {
    if (!FAdded) {
        if (curl_multi_add_handle(Multi(), FEasy) != CURLM_OK) return Fail(CURLE_OUT_OF_MEMORY);
        FAdded = true;
    }
    bool Wait = false;
    for (;;) {
        if (Cancelled()) return Fail(CURLE_ABORTED_BY_CALLBACK);
        if (Ready()) return true;
        if (FDone) return FResult == CURLE_OK ? true : Fail(FResult);
        if (!Pump(Wait)) return Fail(CURLE_OUT_OF_MEMORY);
        Wait = true;
    }
}

// The client's error code for a failed transfer; CertificateError is the first certificate
// problem the verify callback did not let through, if any.
uint32_t ErrorCodeOf(CURLcode Code, uint32_t CertificateError);

// The handle table. Handles are numbers that are never reused.
HINTERNET Register(std::shared_ptr<InternetObject> Object);
std::shared_ptr<InternetObject> Find(HINTERNET Handle);
// Removes the handle and its children from the table; none when it is not there. The children's
// numbers are remembered, so that their owners learn their calls were cancelled.
std::vector<std::shared_ptr<InternetObject>> Unregister(HINTERNET Handle);
// The last error for a handle that is not in the table: cancelled when its parent was closed
// under it, invalid otherwise.
void SetMissingHandleError(HINTERNET Handle);
// Forgets a handle that went with its parent; true when it was one.
bool ForgetClosedWithParent(HINTERNET Handle);
size_t RegisteredCount();

// Looks the handle up as an object of type T; null with the last error set otherwise.
template <class T> std::shared_ptr<T> FindAs(HINTERNET Handle) {
    std::shared_ptr<InternetObject> Object = Find(Handle);
    if (!Object) {
        SetMissingHandleError(Handle);
        return nullptr;
    }
    std::shared_ptr<T> Typed = std::dynamic_pointer_cast<T>(Object);
    if (!Typed) SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return Typed;
}

void EnsureLibraryReady();

// "host" or "[v6]", with ":port" unless the port is 0.
std::string Authority(const std::string& Host, INTERNET_PORT Port);
// Escapes the bytes a URL cannot carry as they are (blanks, controls, non-ASCII).
std::string EscapeUrlPath(const std::string& Path);
// Escapes everything of a plain file name but unreserved characters and the delimiter, so "#",
// "?" and "%" in a name stay part of it.
std::string EscapeFilePath(const std::string& Path);
// A 32-bit answer with the length rules of the query calls: too small a buffer gives false,
// ERROR_INSUFFICIENT_BUFFER and the length needed.
bool AnswerUint32(uint32_t Value, void* Buffer, uint32_t* BufferLength);
// True for a host name or address that cannot change what the URL means.
bool PlainHost(const std::string& Host);

} // namespace qn::internet
