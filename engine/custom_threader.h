#pragma once

#include "engine/rate_limit.h"
#include "engine/request_pacer.h"
#include "engine/resource_state.h"
#include "http/certificate.h"
#include "http/proxy_settings.h"
#include "inet/internet_actions.h"
#include "inet/internet_connection.h"
#include "inet/internet_error.h"
#include "inet/resource_info.h"
#include "inet/thread_synchronizer.h"
#include "platform/stream.h"
#include "platform/strings.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "util/url_parser.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

namespace qn {

enum TqnCertificateVerifyFlag : uint8_t {
    cfIgnoreCommonNameInvalid,
    cfIgnoreDateInvalid,
    cfIgnoreUnknownAuthority,
    cfIgnoreRevocation,
    cfIgnoreWrongUsage,
    cfIgnoreChainPolicyErrors,
};

// A set of certificate problems to ignore.
class TqnCertificateVerifyFlags {
public:
    TqnCertificateVerifyFlags() = default;
    TqnCertificateVerifyFlags(std::initializer_list<TqnCertificateVerifyFlag> Flags) {
        for (auto Flag : Flags) Include(Flag);
    }
    void Include(TqnCertificateVerifyFlag Flag) { FBits |= 1u << Flag; }
    bool Contains(TqnCertificateVerifyFlag Flag) const { return FBits & (1u << Flag); }
    bool Empty() const { return FBits == 0; }
    // The client's security flags for the members.
    uint32_t SecurityFlags() const;
    // The members as bits, one per flag in declaration order, as stored settings keep them.
    uint32_t Bits() const { return FBits; }
    static TqnCertificateVerifyFlags FromBits(uint32_t Bits) {
        TqnCertificateVerifyFlags Flags;
        Flags.FBits = Bits & ((1u << (cfIgnoreChainPolicyErrors + 1)) - 1);
        return Flags;
    }

private:
    uint32_t FBits = 0;
};

// A failure that trying again cannot cure: the attempt loop gives up at once.
class EqnPermanentInternetError : public EqnInternetError {
public:
    using EqnInternetError::EqnInternetError;
};

// Codes of the engine's own permanent failures.
inline constexpr int32_t RangeIgnoredCode = 20001;
inline constexpr const char* SRangeIgnored =
    "The server did not answer with the byte range asked for";
inline constexpr int32_t ResourceChangedCode = 20002;
inline constexpr const char* SResourceChanged = "The resource changed on the server";
inline constexpr int32_t UnsupportedSchemeCode = 20003;
inline constexpr const char* SUnsupportedScheme = "URL scheme not supported: ";
inline constexpr int32_t SourceDiffersCode = 20004;
inline constexpr const char* SSourceDiffers = "The mirror does not serve the same resource";

// A user name or password as a URL carries it, with its percent escapes decoded.
std::string DecodeUserInfo(const std::string& Text);
// A user name or password as a URL must carry it: every byte but letters, digits and "-._~"
// percent-encoded.
std::string EncodeUserInfo(const std::string& Text);

// A failed try that will be made again: what failed, and when the next try comes.
struct TqnRetry {
    std::string Error; // the engine's text of the failure
    int32_t ErrorCode = 0;
    std::string Detail; // the client's own words on its cause, where it gave any
    int32_t Try = 2;    // the number of the try to come, 2 for the first retry
    int32_t TryCount = 0;
    int32_t Pause = 0; // milliseconds until it
};

// The pause a Retry-After field asks for, in milliseconds (delay-seconds, or an HTTP date less the
// time now, 0 for one in the past); -1 when the value is neither.
int64_t RetryAfterPause(const std::string& Value);

class TqnCustomThreader;
using TqnThreaderStatusEvent = std::function<void(TqnCustomThreader*, TqnProcessStatus)>;
using TqnThreaderErrorEvent =
    std::function<void(TqnCustomThreader*, const std::string& Error, int32_t ErrorCode)>;
using TqnResourceInfoEvent = std::function<void(TqnCustomThreader*, TqnResourceInfo*)>;
using TqnThreaderRetryEvent = std::function<void(TqnCustomThreader*, const TqnRetry&)>;
using TqnUrlParsingEvent = std::function<void(TqnCustomThreader*, TqnUrlParser*)>;
// Data is null for a report of several chunks (see ReportEveryChunk).
using TqnDataItemProceedEvent = std::function<void(
    TqnCustomThreader*, TqnResourceInfo*, int64_t Position, const char* Data, int32_t Size)>;
// The server asks for a client certificate: the handler may give one (owned by the handler,
// alive until the worker ends) and sets Handled.
using TqnGetCertificateEvent = std::function<void(TqnCustomThreader*, TqnCertificate*& ACertificate,
                                                  TqnCertificateList* AExtraCerts, bool& Handled)>;

// One worker thread that carries out one whole conversation with a server for an item: session,
// connection, and the resource information over HTTP, HTTPS or FTP, tried again after failures.
// Events run on the thread that created the worker, which waits for them.
//
// A worker uses only its own actions on the connection (a connection may serve several
// workers at once): a kept session or server action is taken over only when nobody else uses
// it and it was made for the same place; requests and files are never shared.
class TqnCustomThreader : public TqnThread {
public:
    TqnCustomThreader(const std::string& Url, TqnStream* DataStream);
    ~TqnCustomThreader() override;

    // Resumes the thread.
    virtual void Start();
    // Asks the run to end soon, from any thread, without waiting: ends a pause between attempts
    // and the worker's call in progress.
    void Stop();

    TqnInternetConnection* Connection();
    void SetConnection(TqnInternetConnection* Value);
    TqnResourceInfo* ResourceInfo() const;
    void SetResourceInfo(TqnResourceInfo* Value);
    TqnUrlParser* UrlParser() const { return FUrlParser.get(); }
    // The path of an FTP URL as the server names the file: its escapes decoded ("%20" is a
    // blank), for the client escapes the path itself.
    std::string FtpPath() const;

    const std::string& URL() const { return FURL; }
    TqnStream* DataStream() const { return FDataStream; }
    // Only while the worker waits for the owner thread (see TqnDownLoadThreader).
    void SetDataStream(TqnStream* Value) { FDataStream = Value; }
    const std::string& LastError() const { return FLastError; }
    int32_t LastErrorCode() const { return FLastErrorCode; }
    // The client's or system's own words on the cause of the last error; often empty.
    const std::string& LastErrorDetail() const { return FLastErrorDetail; }
    TqnProcessStatus Status() const { return FStatus; }

    int32_t TimeOut = 5000;
    int32_t TryCount = 5;
    int32_t BatchSize = 8192;
    int32_t ReconnectAfter = 5000;
    int64_t ResourceSize = -1; // bytes still to fetch; -1 up to the end
    int64_t ResourcePos = 0;   // the next byte to fetch and store
    bool KeepConnection = false;
    bool PassiveFTPMode = false;
    bool AllowCompression = false;
    bool DoNotGetResourceInfo = false;
    bool UseInternetErrorDialog = false;
    // A Content-Length is the size whenever the answer offers byte ranges, whatever else it
    // leaves out (see TqnCustomInternetControl::TrustContentLength).
    bool TrustContentLength = false;
    // An error that another try cannot cure (see IsPermanentFailure) ends the run at once.
    bool FailFast = false;
    // Pauses between tries that double from ReconnectAfter, or last what an answer's Retry-After
    // asks; both at most ReconnectAfter × 60 (see TqnCustomInternetControl::PoliteRetries).
    bool PoliteRetries = false;
    // OnDataItemProceed for every chunk of BatchSize with its bytes. Without it the bytes go from
    // the client's buffer straight to the stream, and OnDataItemProceed tells a few times a
    // second how many were stored since it last did (Data null).
    bool ReportEveryChunk = true;
    TqnCertificateVerifyFlags CertificateFlags;
    // The certificate authorities TLS servers are checked against (see
    // TqnCustomInternetControl::TrustedCAFile); empty: the system's.
    std::string TrustedCAFile, TrustedCAFolder;
    // Header lines ("If-None-Match: …\r\n") that make the information request conditional: the
    // server may answer 304 Not Modified. Empty: none.
    std::string InformationConditions;
    // The byte budget the control's workers share; none for no limit.
    std::shared_ptr<TqnRateLimit> RateLimit;
    // The turns of the host's requests, when they are to lie a gap apart; none: any time.
    std::shared_ptr<TqnRequestPacer> RequestPacer;
    std::string ProxyBypass;
    std::string InternetAgent = "Mozilla/4.0 (compatible; Quillon Internet Suite)";
    TqnCriticalSection* DataLock = nullptr; // not owned
    // Holds DataLock, when there is one, until the lock goes.
    std::unique_lock<TqnCriticalSection> LockData() const {
        return DataLock ? std::unique_lock<TqnCriticalSection>(*DataLock)
                        : std::unique_lock<TqnCriticalSection>();
    }
    TqnStringList* RequestHeader() const { return FRequestHeader.get(); }
    TqnStringList* ResponseHeader() const { return FResponseHeader.get(); }
    TqnHttpProxySettings* HttpProxySettings() const { return FHttpProxySettings.get(); }
    TqnFtpProxySettings* FtpProxySettings() const { return FFtpProxySettings.get(); }

    TqnThreaderStatusEvent OnStatusChanged;
    TqnThreaderErrorEvent OnError;
    // Before the pause that precedes another try.
    TqnThreaderRetryEvent OnRetry;
    TqnResourceInfoEvent OnGetResourceInfo;
    TqnUrlParsingEvent OnUrlParsing;
    TqnDataItemProceedEvent OnDataItemProceed;
    TqnGetCertificateEvent OnGetCertificate;

protected:
    void Execute() override;
    // The worker lets go of its own connection before its last report: once the item has heard
    // it, the worker must need nothing more than its own memory to free itself.
    void DoTerminate() override;

    // Connection actions, in the order of their slots.
    virtual void GetHttpResourceInfo(TqnConnectAction* Action);
    virtual void GetFtpResourceInfo(TqnConnectAction* Action);
    virtual void ProcessHttp(TqnConnectAction* Action);
    virtual void ProcessFtp(TqnConnectAction* Action);
    // One attempt: session, server, then the work of the scheme.
    virtual void Process();
    // Ends this worker's call in progress.
    virtual void AbortConnection();
    virtual int32_t GetWaitTime(int32_t Milliseconds) { return Milliseconds; }
    // Up to Wanted bytes the rate limit lets this worker read now, waiting for them as long as
    // it takes; Wanted without a limit, 0 once the worker is stopping.
    int64_t Allowance(int64_t Wanted);
    // The pause before the next try after Error; Pause is the growing pause of PoliteRetries,
    // doubled here for the try after.
    int32_t PauseAfter(const EqnInternetError& Error, int64_t& Pause) const;

    // The size and date of an FTP file from SIZE and MDTM, with no transfer; false when the
    // server tells no size of a file by that name.
    bool LookAtFtpFile(TqnConnectAction* Action);
    // The resource information, and the validators of a kept plan; see GetResourceInfo.
    void GetResourceInfo(TqnConnectAction* Action);
    // The answer an HTTP information request got, its body unread; closed unless taken.
    std::unique_ptr<TqnHttpOpenRequestAction> FInformationAnswer;
    // The worker's own information, made when missing, with its name set from the URL. The
    // information given by the item is only read: several workers hold it at once.
    TqnResourceInfo* EnsureInfo();
    void SetStatus(TqnProcessStatus Value);
    void ReportError(const std::string& Text, const std::string& Extra, int32_t Code,
                     const std::string& Detail = {});
    // Runs Call on the creating thread and waits for it.
    void Raise(const std::function<void()>& Call);
    bool Stopping() const { return Terminated(); }

    // The HTTP exchange every request of a worker goes through.
    uint32_t RequestFlags() const;
    TqnHttpOpenRequestAction* OpenRequest(TqnConnectAction* Action);
    // The user's lines (without those the engine owns), compression, proxy pre-authorization;
    // EngineLines replace any line of the same name.
    void AddRequestHeaders(TqnHttpOpenRequestAction* Request, const std::string& EngineLines);
    void SendRequest(TqnHttpOpenRequestAction* Request);
    // Reads the raw header and the status; raises for 400 and above.
    void CheckResponse(TqnHttpOpenRequestAction* Request);
    // Fills Info from the response header of Request.
    void ExtractResponseInfo(TqnHttpOpenRequestAction* Request, TqnResourceInfo* Info);

    // Makes or takes over the session and server actions and releases them; see Process.
    TqnInternetOpenAction* FOpenAction = nullptr;
    TqnConnectAction* FConnectAction = nullptr;
    // Destroys the action of Field, or leaves it on the connection for later when kept; either
    // way this worker no longer uses it. Dead actions (their session closed) are never kept.
    template <class T> void ReleaseAction(T*& Field, bool Keep) {
        T* Action;
        {
            std::lock_guard<TqnCriticalSection> Guard(FOwnLock);
            Action = Field;
            Field = nullptr;
        }
        Release(Action, Keep);
    }
    void Release(TqnInternetResourceAction* Action, bool Keep);
    // Takes over into Field a kept action of its class that nobody uses, whose session is alive
    // and that Fits; leaves Field empty when there is none.
    template <class T, class Predicate> void TakeKept(T*& Field, Predicate Fits) {
        TqnInternetConnection* Shared = Connection();
        T* Found;
        {
            std::lock_guard<std::mutex> Guard(InUseLock);
            Found = Shared->template FindAction<T>(
                [&](T& A) { return !InUse.count(&A) && A.ResourceHandle() && Fits(A); });
            if (Found) InUse.insert(Found);
        }
        std::lock_guard<TqnCriticalSection> Guard(FOwnLock);
        Field = Found;
    }
    // Makes a new action (from New) this worker's own, in Field. It is made under the lock that
    // other workers look for kept actions under, so that none of them meets it half built.
    template <class T, class Make> void Adopt(T*& Field, Make New) {
        T* Action;
        {
            std::lock_guard<std::mutex> Guard(InUseLock);
            Action = New();
            InUse.insert(Action);
        }
        std::lock_guard<TqnCriticalSection> Guard(FOwnLock);
        Field = Action;
    }
    static std::mutex InUseLock;
    static std::unordered_set<const TqnInternetAction*> InUse;
    // Guards the connection fields and the actions Stop may abort.
    TqnCriticalSection FOwnLock;
    // The action of this worker that may be running now.
    TqnInternetAction* FCurrentAction = nullptr;
    // Fires Action as this worker's current call.
    bool FireOwn(TqnInternetAction* Action, int32_t TimeOut, bool NoRaise = false);

    // Called at the start of each attempt after the first.
    virtual void BeforeRetry() {}

private:
    void SendWithErrorHandling(TqnHttpOpenRequestAction* Request);
    bool HandleError(TqnHttpOpenRequestAction* Request, int32_t Code);
    void ApplyCertificateFlags(TqnHttpOpenRequestAction* Request);
    void AskForClientCertificate(TqnHttpOpenRequestAction* Request);
    void UseClientCertificate(TqnHttpOpenRequestAction* Request);
    void ParseUrl();
    std::string ProxyText() const;

    std::string FURL;
    TqnStream* FDataStream;
    std::string FLastError;
    int32_t FLastErrorCode = 0;
    std::string FLastErrorDetail;
    std::unique_ptr<TqnInternetConnection> FOwnConnection;
    TqnInternetConnection* FGivenConnection = nullptr;
    TqnProcessStatus FStatus = psUnknown;
    std::unique_ptr<TqnUrlParser> FUrlParser;
    std::unique_ptr<TqnResourceInfo> FOwnInfo;
    TqnResourceInfo* FGivenInfo = nullptr;
    TqnEvent FWakeEvent;
    std::unique_ptr<TqnThreadSynchronizer> FSynchronizer;
    std::unique_ptr<TqnStringList> FRequestHeader;
    std::unique_ptr<TqnStringList> FResponseHeader;
    std::unique_ptr<TqnHttpProxySettings> FHttpProxySettings;
    std::unique_ptr<TqnFtpProxySettings> FFtpProxySettings;
    TqnCertificate* FCertificate = nullptr;
    bool FCertificateHandled = false;
};

} // namespace qn
