/*
 * Runs one internet request on a worker thread, with retries, and reports through events. Execute
 * parses the URL once and calls Process per attempt; Process takes or opens a session and a server
 * connection, then hands over to the HTTP or FTP side, which fills in the resource's description.
 * Blocking calls go through FireOwn, which publishes the running action under FOwnLock so that
 * Stop can abort it from another thread. Pauses wait on FWakeEvent for the same reason. Failures
 * travel as exceptions up to Execute, which decides between another attempt and a final status.
 */
#include "engine/custom_threader.h"

#include "http/http_headers.h"
#include "platform/date_time.h"
#include "platform/last_error.h"
#include "util/internet_date.h"
#include "util/text_utils.h"
#include "util/url_encoding.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>
#include <unordered_set>

namespace qn {

// The kept session and server actions that a worker is using now; no other worker takes them.
std::mutex TqnCustomThreader::InUseLock;
// Holds plain pointers and owns nothing. Release removes an action from the set before it can be
// deleted, so no entry outlives its object.
std::unordered_set<const TqnInternetAction*> TqnCustomThreader::InUse;

std::string DecodeUserInfo(const std::string& Text) {
    return PercentDecoded(Text);
}

std::string EncodeUserInfo(const std::string& Text) {
    // Every printable character but the unreserved ones; the encoder escapes the others anyway.
    TqnPercentEncoder Encoder;
    // The percent sign is in the set, so text that already looks escaped survives a round trip:
    // "a%41" becomes "a%2541" and decodes to "a%41" again, not to "aA".
    Encoder.SetSpecialChars(" !\"#$%&'()*+,/:;<=>?@[\\]^`{|}");
    return Encoder.EncodeBytes(TqnBytes(Text.begin(), Text.end()));
}

// The options are independent and add up; an empty set gives 0 and relaxes no check.
uint32_t TqnCertificateVerifyFlags::SecurityFlags() const {
    uint32_t Flags = 0;
    if (Contains(cfIgnoreCommonNameInvalid)) Flags |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    if (Contains(cfIgnoreDateInvalid)) Flags |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    if (Contains(cfIgnoreUnknownAuthority)) Flags |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (Contains(cfIgnoreRevocation)) Flags |= SECURITY_FLAG_IGNORE_REVOCATION;
    if (Contains(cfIgnoreWrongUsage)) Flags |= SECURITY_FLAG_IGNORE_WRONG_USAGE;
    return Flags;
}

// Only stores the URL; parsing waits for Execute, so a malformed one is reported through OnError
// and not thrown here. The stream is kept as a plain pointer and must outlive the worker.
TqnCustomThreader::TqnCustomThreader(const std::string& Url, TqnStream* DataStream)
    : FURL(Url), FDataStream(DataStream), FUrlParser(std::make_unique<TqnUrlParser>()),
      FSynchronizer(std::make_unique<TqnThreadSynchronizer>()),
      FRequestHeader(std::make_unique<TqnStringList>()),
      FResponseHeader(std::make_unique<TqnStringList>()),
      FHttpProxySettings(std::make_unique<TqnHttpProxySettings>()),
      FFtpProxySettings(std::make_unique<TqnFtpProxySettings>()) {}

// Members of a derived class are already gone when this runs. A class whose own members are used
// by the thread has to end it in its own destructor.
TqnCustomThreader::~TqnCustomThreader() {
    // Execute uses every member: the thread ends before they go.
    if (Started() && !Finished()) {
        Stop();
        WaitFor();
    }
    FOwnConnection.reset();
}

void TqnCustomThreader::DoTerminate() {
    std::unique_ptr<TqnInternetConnection> Own;
    {
        std::lock_guard<TqnCriticalSection> Guard(FOwnLock);
        // Moved out under the lock but destroyed after it, so a Stop from another thread does not
        // wait while the connection closes.
        Own = std::move(FOwnConnection);
    }
    Own.reset();
    TqnThread::DoTerminate();
}

void TqnCustomThreader::Start() {
    TqnThread::Start();
}

// The order matters. Termination is requested before AbortConnection takes the lock, so FireOwn
// either sees the request and refuses to start, or has already published an action that can be
// aborted. The event ends a pause between attempts.
void TqnCustomThreader::Stop() {
    Terminate();
    FWakeEvent.SetEvent();
    AbortConnection();
}

void TqnCustomThreader::AbortConnection() {
    // Only this worker's own call: the connection may be running another worker's.
    std::lock_guard<TqnCriticalSection> Guard(FOwnLock);
    // Null between calls: there is nothing to abort then, and the next FireOwn sees the stop
    // itself.
    if (FCurrentAction) FCurrentAction->Abort();
}

// A given connection takes precedence; the worker's own one is created on first need.
TqnInternetConnection* TqnCustomThreader::Connection() {
    std::lock_guard<TqnCriticalSection> Guard(FOwnLock);
    if (FGivenConnection) return FGivenConnection;
    if (!FOwnConnection) {
        // Nobody else fires on a worker's own connection: its calls run on the worker's thread,
        // without a thread of the connection's and a hand-over per call.
        FOwnConnection = std::make_unique<TqnInternetConnection>();
        FOwnConnection->SetFireOnCallingThread(true);
    }
    return FOwnConnection.get();
}

// The caller keeps ownership of Value. The worker's own connection is destroyed at once, so no
// call may be running on it.
void TqnCustomThreader::SetConnection(TqnInternetConnection* Value) {
    std::lock_guard<TqnCriticalSection> Guard(FOwnLock);
    FGivenConnection = Value;
    FOwnConnection.reset();
}

TqnResourceInfo* TqnCustomThreader::ResourceInfo() const {
    return FGivenInfo ? FGivenInfo : FOwnInfo.get();
}

void TqnCustomThreader::SetResourceInfo(TqnResourceInfo* Value) {
    // Also covers being handed the worker's own object: going on would delete it and keep a
    // pointer to it.
    if (Value == ResourceInfo()) return;
    FOwnInfo.reset();
    FGivenInfo = Value;
}

// Starts from a copy of a given description, so changes made through the result do not reach the
// caller's object. The name is set again from the URL on each call.
TqnResourceInfo* TqnCustomThreader::EnsureInfo() {
    if (!FOwnInfo) {
        FOwnInfo = std::make_unique<TqnResourceInfo>();
        if (FGivenInfo) FOwnInfo->Assign(FGivenInfo);
    }
    FOwnInfo->SetName(FUrlParser->Path());
    return FOwnInfo.get();
}

// Callers capture locals by reference, so this must not return before the call has run.
void TqnCustomThreader::Raise(const std::function<void()>& Call) {
    FSynchronizer->Synchronize(Call);
}

void TqnCustomThreader::SetStatus(TqnProcessStatus Value) {
    if (Value == FStatus) return;
    // Set before the event, so a handler that reads the status sees the new one.
    FStatus = Value;
    if (OnStatusChanged) Raise([&] { OnStatusChanged(this, Value); });
}

void TqnCustomThreader::ReportError(const std::string& Text, const std::string& Extra, int32_t Code,
                                    const std::string& Detail) {
    // A stop makes the running call fail, and that failure is not recorded as an error.
    if (Stopping()) return;
    FLastError = Text;
    FLastErrorCode = Code;
    FLastErrorDetail = Detail;
    // Empty text stands for the thread's last error. Such a caller must get here before another
    // call overwrites that value.
    if (Text.empty()) {
        FLastErrorCode = static_cast<int32_t>(GetLastError());
        FLastError = EqnInternetError::GetErrorText(FLastErrorCode);
        FLastErrorDetail = LastErrorDetail();
    }
    if (!Extra.empty()) FLastError += ": " + Extra;
    if (OnError) Raise([&] { OnError(this, FLastError, FLastErrorCode); });
}

// Runs one action as the worker's current one. The stop check and the publishing share one lock,
// so a Stop cannot slip in between them. After a stop it returns false or raises the cancelled
// error, depending on NoRaise.
bool TqnCustomThreader::FireOwn(TqnInternetAction* Action, int32_t TimeOut, bool NoRaise) {
    {
        std::lock_guard<TqnCriticalSection> Guard(FOwnLock);
        if (Stopping()) {
            if (NoRaise) return false;
            throw EqnInternetError(
                EqnInternetError::GetErrorText(ERROR_INTERNET_OPERATION_CANCELLED),
                ERROR_INTERNET_OPERATION_CANCELLED);
        }
        FCurrentAction = Action;
    }
    // Clears the pointer on an exception too; otherwise AbortConnection could reach an action its
    // caller has since destroyed.
    struct Clear {
        TqnCustomThreader* Self;
        ~Clear() {
            std::lock_guard<TqnCriticalSection> Guard(Self->FOwnLock);
            Self->FCurrentAction = nullptr;
        }
    } Clearing{this};
    return Action->Fire(TimeOut, NoRaise);
}

void TqnCustomThreader::Release(TqnInternetResourceAction* Released, bool Keep) {
    if (!Released) return;
    // An action is worth keeping only while its handle and the session above it are open. An open
    // action is itself the session, so it is excused from the second test.
    const bool Alive =
        Released->ResourceHandle() &&
        (Released->SessionHandle() || dynamic_cast<TqnInternetOpenAction*>(Released));
    // Under the lock: a worker looking for kept actions must not take one being destroyed.
    std::lock_guard<std::mutex> Guard(InUseLock);
    InUse.erase(Released);
    // A kept action is not deleted: leaving InUse is what frees it for other workers.
    if (!(Keep && Alive)) delete Released;
}

// Returns milliseconds, or -1 when the text gives no usable time. "120" gives 120000, and a date
// already past gives 0, which means retry now.
int64_t RetryAfterPause(const std::string& Value) {
    const std::string Text = TrimBlanks(Value);
    if (Text.empty()) return -1;
    if (std::all_of(Text.begin(), Text.end(), [](unsigned char C) { return std::isdigit(C); })) {
        // A day is more than any cap; longer numbers need not be read.
        if (Text.size() > 6) return int64_t(86400) * 1000;
        return std::stoll(Text) * 1000;
    }
    try {
        const TDateTime When = ParseInternetDate(Text);
        if (When <= 0) return -1;
        // TDateTime counts days, and a day has 86400000 ms: a date half an hour ahead gives
        // 1800000.
        return std::max<int64_t>(0, static_cast<int64_t>((When - Now()) * 86400000.0));
    } catch (const EqnConvertError&) {
        return -1;
    }
}

// Returns how many bytes may be moved now. With a limiter set, 0 comes back only after a stop, so
// a caller can take it as the signal to end.
int64_t TqnCustomThreader::Allowance(int64_t Wanted) {
    if (!RateLimit) return Wanted;
    for (;;) {
        if (Stopping()) return 0;
        int32_t Wait = 0;
        if (const int64_t Granted = RateLimit->Take(Wanted, Wait); Granted > 0) return Granted;
        // Waits on the event and not in a sleep, so Stop cuts it short.
        FWakeEvent.WaitFor(Wait);
    }
}

// Gives the wait in milliseconds before the next attempt. Polite retries double it each time up to
// 60 times ReconnectAfter: from 5000 it goes 5000, 10000, 20000 and on to 300000. Pause carries
// the next value between calls and must start at ReconnectAfter.
int32_t TqnCustomThreader::PauseAfter(const EqnInternetError& Error, int64_t& Pause) const {
    if (!PoliteRetries) return ReconnectAfter;
    const int64_t Cap = std::max<int64_t>(int64_t(ReconnectAfter) * 60, 0);
    int64_t Wait = std::min(Pause, Cap);
    Pause = std::min(Pause * 2, Cap);
    // An answer that says when to come back (a 429 or 503) is taken at its word, within the cap.
    if (Error.ErrorCode() >= 300 && Error.ErrorCode() <= 599) {
        TqnHttpResponseHeader Header;
        Header.ParseHeader(*FResponseHeader);
        // The server's answer replaces the doubled wait even when it is shorter, and 0 means no
        // wait at all.
        if (const int64_t Asked = RetryAfterPause(Header.RetryAfter()); Asked >= 0)
            Wait = std::min(Asked, Cap);
    }
    // The cap is computed in 64 bits and can exceed what the result holds.
    return static_cast<int32_t>(std::min<int64_t>(Wait, INT32_MAX));
}

void TqnCustomThreader::Execute() {
    FResponseHeader->Clear();
    int32_t TriesLeft = TryCount;
    int64_t Pause = ReconnectAfter;
    SetStatus(psProcess);
    try {
        ParseUrl();
        for (bool First = true;; First = false) {
            try {
                if (!First) BeforeRetry();
                // The pacer is asked before each attempt, retries included, not just before the
                // first.
                if (RequestPacer) {
                    FWakeEvent.WaitFor(RequestPacer->TakeTurn());
                    if (Stopping()) break; // stopped while waiting: nothing was asked
                }
                Process();
                // Caught first so that a permanent failure never reaches the retry logic below.
                break;
            } catch (const EqnPermanentInternetError&) {
                throw;
            } catch (const EqnInternetError& Error) {
                if (FailFast && IsPermanentFailure(Error.ErrorCode(), Error.Message())) throw;
                // TryCount counts attempts, not retries: with 1 the first failure is final.
                if (--TriesLeft < 1 || Stopping()) throw;
                // The third number is that of the attempt to come: with a TryCount of 5, the first
                // failure leaves 4 tries and reports 2.
                TqnRetry Retry{Error.Message(), Error.ErrorCode(),
                               Error.Detail(),  TryCount - TriesLeft + 1,
                               TryCount,        PauseAfter(Error, Pause)};
                if (OnRetry) Raise([&] { OnRetry(this, Retry); });
                FWakeEvent.WaitFor(GetWaitTime(Retry.Pause));
                // Rethrown to reach the outer handlers, where ReportError stays silent after a
                // stop and the status becomes psTerminated.
                if (Stopping()) throw;
            }
        }
        if (Stopping())
            SetStatus(psTerminated);
        else
            SetStatus(FLastError.empty() ? psSuccess : psErrors);
    } catch (const EqnInternetError& Error) {
        ReportError(Error.Message(), "", Error.ErrorCode(), Error.Detail());
        SetStatus(Stopping() ? psTerminated : psFailed);
    } catch (const Exception& Error) {
        ReportError(Error.Message(), "", 0, FailureDetail(Error));
        SetStatus(Stopping() ? psTerminated : psFailed);
    } catch (const std::exception& Error) {
        ReportError(Error.what(), "", 0);
        SetStatus(Stopping() ? psTerminated : psFailed);
    }
}

void TqnCustomThreader::ParseUrl() {
    // A parser that already holds a URL is left alone.
    if (!FUrlParser->FullUrl().empty()) return;
    FUrlParser->Parse(FURL);
    if (OnUrlParsing) Raise([&] { OnUrlParsing(this, FUrlParser.get()); });
    // Read back after the event because the handler gets the parser itself and may have changed
    // it.
    FURL = FUrlParser->FullUrl();
    if (FURL.empty()) throw EqnInternetError::CreateByLastError();
}

std::string TqnCustomThreader::ProxyText() const {
    std::string Scheme, Server;
    int32_t Port = 0;
    switch (FUrlParser->UrlKind()) {
    case ukFtp:
        Scheme = "ftp";
        Server = FFtpProxySettings->Server();
        Port = FFtpProxySettings->Port();
        break;
    case ukHttp:
    case ukHttps:
        Scheme = FUrlParser->UrlKind() == ukHttp ? "http" : "https";
        Server = FHttpProxySettings->Server();
        Port = FHttpProxySettings->Port();
        break;
    default:
        return "";
    }
    if (Server.empty()) return "";
    const std::string Lower = LowerCaseAscii(Server);
    if (Lower.rfind("http", 0) != 0 && Lower.rfind("ftp", 0) != 0) Server = Scheme + "://" + Server;
    return Scheme + "=" + Server + ":" + std::to_string(Port);
}

// One attempt. Kept actions are reused when they match; otherwise new ones are opened, first the
// session and then the server connection that depends on its handle.
void TqnCustomThreader::Process() {
    const TqnUrlKind Kind = FUrlParser->UrlKind();
    if (Kind != ukFtp && Kind != ukHttp && Kind != ukHttps)
        throw EqnPermanentInternetError(SUnsupportedScheme + FUrlParser->Scheme(),
                                        UnsupportedSchemeCode);
    TqnInternetConnection* Shared = Connection();
    struct Release {
        TqnCustomThreader* Self;
        // Stays true until the last line of Process, so exceptions and the early returns after a
        // stop both count as failures.
        bool Failed = true;
        ~Release() {
            // After a failure or a stop nothing is kept: the next attempt starts afresh.
            const bool Keep = Self->KeepConnection && !Failed && !Self->Stopping();
            Self->FInformationAnswer.reset(); // a request goes before its server's action
            // The connection goes before the session it was opened in.
            Self->ReleaseAction(Self->FConnectAction, Keep);
            Self->ReleaseAction(Self->FOpenAction, Keep);
        }
    } Releasing{this};

    const std::string Proxy = ProxyText();
    const uint32_t AccessType =
        Proxy.empty() ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_PROXY;
    // The settings compared are the ones a new session would be opened with; a kept session that
    // differs in one of them would apply the wrong proxy or authorities.
    TakeKept(FOpenAction, [&](TqnInternetOpenAction& A) {
        return A.Agent() == InternetAgent && A.AccessType() == AccessType && A.Proxy() == Proxy &&
               A.ProxyBypass() == ProxyBypass && A.CaFile() == TrustedCAFile &&
               A.CaPath() == TrustedCAFolder;
    });
    if (!FOpenAction) {
        Adopt(FOpenAction, [&] {
            auto* Open =
                new TqnInternetOpenAction(Shared, InternetAgent, AccessType, Proxy, ProxyBypass, 0);
            Open->SetTrustedAuthorities(TrustedCAFile, TrustedCAFolder);
            return Open;
        });
        FireOwn(FOpenAction, INFINITE);
    }
    // The session's bound on silence, for the reads a worker makes on its own thread.
    const auto Silence = static_cast<uint32_t>(std::max(GetWaitTime(TimeOut), 1));
    InternetSetOption(FOpenAction->ResourceHandle(), INTERNET_OPTION_RECEIVE_TIMEOUT, &Silence,
                      sizeof Silence);
    if (Stopping()) return;

    const bool Ftp = Kind == ukFtp;
    // Only FTP logs in as it connects. For HTTP the name stays empty, so URLs that differ only in
    // user information can share a connection.
    const std::string User = Ftp ? DecodeUserInfo(FUrlParser->UserName()) : "";
    const std::string Password = Ftp ? DecodeUserInfo(FUrlParser->Password()) : "";
    const uint32_t Service = Ftp ? INTERNET_SERVICE_FTP : INTERNET_SERVICE_HTTP;
    const uint32_t Flags = Ftp && PassiveFTPMode ? INTERNET_FLAG_PASSIVE : 0;
    const HINTERNET Session = FOpenAction->ResourceHandle();
    // Comparing the session handle rejects a kept connection that belongs to another session.
    TakeKept(FConnectAction, [&](TqnConnectAction& A) {
        return A.SessionHandle() == Session && A.Host() == FUrlParser->Host() &&
               A.Port() == FUrlParser->Port() && A.Service() == Service && A.UserName() == User &&
               A.Flags() == Flags;
    });
    if (!FConnectAction) {
        Adopt(FConnectAction, [&] {
            return new TqnConnectAction(Shared, Session, FUrlParser->Host(),
                                        static_cast<INTERNET_PORT>(FUrlParser->Port()), User,
                                        Password, Service, Flags);
        });
        FireOwn(FConnectAction, GetWaitTime(TimeOut));
    }
    if (Stopping()) return;
    if (Ftp)
        ProcessFtp(FConnectAction);
    else
        ProcessHttp(FConnectAction);
    Releasing.Failed = false;
}

void TqnCustomThreader::ProcessHttp(TqnConnectAction* Action) {
    GetResourceInfo(Action);
}

void TqnCustomThreader::ProcessFtp(TqnConnectAction* Action) {
    GetResourceInfo(Action);
}

// Settles the description for this attempt. With DoNotGetResourceInfo it holds only what is known
// without asking, and a given description is used as it is; neither case raises OnGetResourceInfo.
void TqnCustomThreader::GetResourceInfo(TqnConnectAction* Action) {
    FInformationAnswer.reset();
    if (Stopping()) return;
    // Dropped on each attempt, so a retry does not show values from the one that failed.
    FOwnInfo.reset();
    if (DoNotGetResourceInfo) {
        EnsureInfo();
        return;
    }
    if (FGivenInfo) return;
    if (FUrlParser->UrlKind() == ukFtp)
        GetFtpResourceInfo(Action);
    else
        GetHttpResourceInfo(Action);
    if (!Stopping() && OnGetResourceInfo) {
        TqnResourceInfo* Info = ResourceInfo();
        Raise([&] { OnGetResourceInfo(this, Info); });
    }
}

std::string TqnCustomThreader::FtpPath() const {
    return DecodeUserInfo(FUrlParser->Path());
}

void TqnCustomThreader::GetFtpResourceInfo(TqnConnectAction* Action) {
    if (FGivenInfo) return;
    // SIZE and MDTM tell the size and date without a transfer: no data connection is opened
    // (and dropped) only to learn them.
    if (LookAtFtpFile(Action) || Stopping()) return;
    // A server that tells no size may still announce it as a transfer begins ("150 ... (N
    // bytes)"); a name that is no file fails here with the server's own reply.
    TqnInternetConnection* Shared = Connection();
    std::unique_ptr<TqnFtpOpenFileAction> File = std::make_unique<TqnFtpOpenFileAction>(
        Shared, Action->SessionHandle(), Action->ResourceHandle(), FtpPath(), GENERIC_READ,
        FTP_TRANSFER_TYPE_BINARY);
    FireOwn(File.get(), GetWaitTime(TimeOut));
    if (Stopping()) return;
    // Declared after File and so destroyed before it, while the file handle it refers to is still
    // open.
    TqnFtpGetFileSizeAction Size(Shared, Action->SessionHandle(), File->ResourceHandle());
    FireOwn(&Size, GetWaitTime(TimeOut));
    EnsureInfo()->SetSize(Size.FileSize());
}

// True means there is nothing left to do: the description is filled in, or the worker was stopped.
// False sends GetFtpResourceInfo on to opening a transfer.
bool TqnCustomThreader::LookAtFtpFile(TqnConnectAction* Action) {
    WIN32_FIND_DATA Entry;
    try {
        TqnFtpFindFirstFileAction Find(Connection(), Action->SessionHandle(),
                                       Action->ResourceHandle(), FtpPath(), INTERNET_FLAG_RELOAD);
        FireOwn(&Find, GetWaitTime(TimeOut));
        Entry = Find.FindData();
    } catch (const EqnInternetError&) {
        return Stopping(); // no such file to look at: the transfer tells why
    }
    // A name that is no file gives the first entry of its folder: only the file itself counts.
    const std::string Path = FtpPath();
    // Without a slash find_last_of returns npos, and adding 1 wraps to 0, so the whole path is the
    // name.
    const std::string Leaf = Path.substr(Path.find_last_of('/') + 1);
    // The size comes in two 32-bit halves. The high one is widened before the shift, which would
    // otherwise lose it: high 1 and low 0 make 4294967296.
    const int64_t Bytes = static_cast<int64_t>((static_cast<uint64_t>(Entry.nFileSizeHigh) << 32) |
                                               Entry.nFileSizeLow);
    // A size of 0 is treated as not told, so an empty file also goes through the transfer.
    if (Leaf != Entry.cFileName || (Entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        Bytes <= 0)
        return false;
    TqnResourceInfo* Info = EnsureInfo();
    Info->SetSize(Bytes);
    // A server that knows the size is taken to start a transfer anywhere (REST); a worker told
    // otherwise falls back to one piece.
    Info->SetAllowsRanges(true);
    // 0 means the listing gave no time, and both date fields then stay unset.
    if (Entry.ftLastWriteTime != 0) {
        const TDateTime Date = FileTimeToLocalDateTime(Entry.ftLastWriteTime);
        if (Date > 0) Info->SetDate(Date);
        // The date stands in for an HTTP validator: a plan kept with it resumes only the same
        // file.
        Info->SetLastModifiedText(InternetDateText(Entry.ftLastWriteTime));
    }
    return true;
}

} // namespace qn
