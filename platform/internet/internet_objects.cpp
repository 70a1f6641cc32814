#include "platform/internet/internet_objects.h"

#include "platform/internet/cookies.h"
#include "platform/internet/proxy_rules.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace qn::internet {

// ---- handle table -------------------------------------------------------------------------------

namespace {

std::mutex TableLock;
std::unordered_map<uintptr_t, std::shared_ptr<InternetObject>> Table;
std::unordered_set<uintptr_t> ClosedWithParent;
uintptr_t LastId = 0;

} // namespace

HINTERNET Register(std::shared_ptr<InternetObject> Object) {
    std::lock_guard<std::mutex> Guard(TableLock);
    uintptr_t Id = ++LastId;
    Object->SetId(Id);
    Table.emplace(Id, std::move(Object));
    return reinterpret_cast<HINTERNET>(Id);
}

std::shared_ptr<InternetObject> Find(HINTERNET Handle) {
    std::lock_guard<std::mutex> Guard(TableLock);
    auto Found = Table.find(reinterpret_cast<uintptr_t>(Handle));
    return Found == Table.end() ? nullptr : Found->second;
}

std::vector<std::shared_ptr<InternetObject>> Unregister(HINTERNET Handle) {
    std::vector<std::shared_ptr<InternetObject>> Removed;
    std::lock_guard<std::mutex> Guard(TableLock);
    auto Found = Table.find(reinterpret_cast<uintptr_t>(Handle));
    if (Found == Table.end()) return Removed;
    const InternetObject* Closing = Found->second.get();
    for (auto It = Table.begin(); It != Table.end();) {
        if (It->second->Descends(Closing)) {
            if (It->second.get() != Closing) ClosedWithParent.insert(It->first);
            Removed.push_back(std::move(It->second));
            It = Table.erase(It);
        } else {
            ++It;
        }
    }
    return Removed;
}

void SetMissingHandleError(HINTERNET Handle) {
    std::lock_guard<std::mutex> Guard(TableLock);
    SetLastError(ClosedWithParent.count(reinterpret_cast<uintptr_t>(Handle))
                     ? ERROR_INTERNET_OPERATION_CANCELLED
                     : ERROR_INVALID_HANDLE);
}

bool ForgetClosedWithParent(HINTERNET Handle) {
    std::lock_guard<std::mutex> Guard(TableLock);
    return ClosedWithParent.erase(reinterpret_cast<uintptr_t>(Handle)) > 0;
}

size_t RegisteredCount() {
    std::lock_guard<std::mutex> Guard(TableLock);
    return Table.size();
}

void EnsureLibraryReady() {
    static std::once_flag Once;
    std::call_once(Once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---- helpers ------------------------------------------------------------------------------------

std::string Authority(const std::string& Host, INTERNET_PORT Port) {
    std::string Result = Host;
    if (Host.find(':') != std::string::npos && Host.front() != '[') Result = "[" + Host + "]";
    if (Port != 0) Result += ":" + std::to_string(Port);
    return Result;
}

namespace {

std::string PercentEscape(const std::string& Text, bool (*Escaped)(unsigned char)) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string Result;
    for (unsigned char C : Text) {
        if (Escaped(C)) {
            Result += '%';
            Result += Hex[C >> 4];
            Result += Hex[C & 15];
        } else {
            Result += static_cast<char>(C);
        }
    }
    return Result;
}

} // namespace

std::string EscapeUrlPath(const std::string& Path) {
    return PercentEscape(Path, [](unsigned char C) {
        return C <= 0x20 || C >= 0x7F || std::strchr("\"<>\\^`{|}", C) != nullptr;
    });
}

std::string EscapeFilePath(const std::string& Path) {
    return PercentEscape(
        Path, [](unsigned char C) { return !std::isalnum(C) && !std::strchr("-._~/", C); });
}

bool AnswerUint32(uint32_t Value, void* Buffer, uint32_t* BufferLength) {
    if (!Buffer || *BufferLength < sizeof Value) {
        *BufferLength = sizeof Value;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    std::memcpy(Buffer, &Value, sizeof Value);
    *BufferLength = sizeof Value;
    return true;
}

bool PlainHost(const std::string& Host) {
    if (Host.empty()) return false;
    return std::all_of(Host.begin(), Host.end(), [](unsigned char C) {
        return std::isalnum(C) || std::strchr(".-_:[]%", C);
    });
}

uint32_t ErrorCodeOf(CURLcode Code, uint32_t CertificateError) {
    switch (Code) {
    case CURLE_ABORTED_BY_CALLBACK:
        return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
        return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_TOO_MANY_REDIRECTS:
        return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_RECV_ERROR:
        return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_WEIRD_SERVER_REPLY:
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_OUT_OF_MEMORY:
        return ERROR_INTERNET_INTERNAL_ERROR;
    case CURLE_LOGIN_DENIED:
        return ERROR_INTERNET_LOGIN_FAILURE;
    case CURLE_FTP_COULDNT_USE_REST:
        return ERROR_INTERNET_INVALID_OPERATION; // the server cannot start at the byte asked for
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
        return CertificateError ? CertificateError : ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    default:
        // Everything else is best explained by the server's reply (FTP) or libcurl's own text.
        return ERROR_INTERNET_EXTENDED_ERROR;
    }
}

// ---- objects ------------------------------------------------------------------------------------

InternetObject::InternetObject(HandleKind Kind, std::shared_ptr<InternetObject> Parent,
                               uintptr_t Context)
    : FKind(Kind), FParent(std::move(Parent)), FContext(Context) {
    if (FParent) FCallback = FParent->StatusCallback();
}

bool InternetObject::Cancelled() const {
    for (const InternetObject* Object = this; Object; Object = Object->FParent.get())
        if (Object->FClosed) return true;
    return false;
}

bool InternetObject::Descends(const InternetObject* Ancestor) const {
    for (const InternetObject* Object = this; Object; Object = Object->FParent.get())
        if (Object == Ancestor) return true;
    return false;
}

void InternetObject::Status(uint32_t InternetStatus, const void* Information,
                            uint32_t Length) const {
    INTERNET_STATUS_CALLBACK Callback = FCallback.load();
    if (Callback && !Cancelled())
        Callback(Handle(), FContext, InternetStatus, const_cast<void*>(Information), Length);
}

void InternetObject::ReportClosing() const {
    HINTERNET Self = Handle();
    if (INTERNET_STATUS_CALLBACK Callback = FCallback.load())
        Callback(Self, FContext, INTERNET_STATUS_HANDLE_CLOSING, &Self, sizeof Self);
}

bool InternetObject::IsTimeOutOption(uint32_t Option) {
    return Option == INTERNET_OPTION_CONNECT_TIMEOUT || Option == INTERNET_OPTION_SEND_TIMEOUT ||
           Option == INTERNET_OPTION_RECEIVE_TIMEOUT ||
           Option == INTERNET_OPTION_DATA_SEND_TIMEOUT ||
           Option == INTERNET_OPTION_DATA_RECEIVE_TIMEOUT;
}

uint32_t InternetObject::TimeOut(uint32_t Option) const {
    for (const InternetObject* Object = this; Object; Object = Object->FParent.get())
        if (uint32_t Value = Object->FTimeOuts[Option].load()) return Value;
    return 0;
}

bool InternetObject::SetTimeOut(uint32_t Option, uint32_t Milliseconds) {
    if (!IsTimeOutOption(Option)) return false;
    FTimeOuts[Option] = Milliseconds;
    return true;
}

void InternetObject::Status(uint32_t InternetStatus, const std::string& Text) const {
    Status(InternetStatus, Text.c_str(), static_cast<uint32_t>(Text.size() + 1));
}

TransferSlot::TransferSlot(std::string Key) : FMulti(curl_multi_init()), FKey(std::move(Key)) {}

TransferSlot::~TransferSlot() {
    ShutDownSockets();
    curl_multi_cleanup(FMulti);
}

void TransferSlot::ShutDownSockets() {
    std::lock_guard<std::mutex> Guard(FLock);
    // Reads end at once; what libcurl still sends (a QUIT) goes out, its answer is not awaited.
    for (curl_socket_t Socket : FSockets) ::shutdown(Socket, SHUT_RD);
}

curl_socket_t TransferSlot::OpenSocket(TransferSlot* Self, curl_sockaddr* Address) {
    int Socket = socket(Address->family, Address->socktype | SOCK_CLOEXEC, Address->protocol);
    if (Socket < 0) return CURL_SOCKET_BAD;
    std::lock_guard<std::mutex> Guard(Self->FLock);
    Self->FSockets.push_back(Socket);
    return Socket;
}

int TransferSlot::CloseSocket(void* Self, curl_socket_t Socket) {
    auto* This = static_cast<TransferSlot*>(Self);
    {
        std::lock_guard<std::mutex> Guard(This->FLock);
        std::erase(This->FSockets, Socket);
    }
    return ::close(Socket);
}

Session::Session(std::string Agent, uint32_t AccessType, std::string Proxy, std::string Bypass)
    : InternetObject(HandleKind::Session, nullptr, 0), FAgent(std::move(Agent)),
      FAccessType(AccessType), FProxy(std::move(Proxy)), FBypass(std::move(Bypass)),
      FShare(curl_share_init()) {
    // Name lookups and TLS sessions are shared between the session's transfers; connections stay
    // with the multi handle that made them, which the session hands to one transfer at a time.
    curl_share_setopt(FShare, CURLSHOPT_LOCKFUNC, &Session::LockShare);
    curl_share_setopt(FShare, CURLSHOPT_UNLOCKFUNC, &Session::UnlockShare);
    curl_share_setopt(FShare, CURLSHOPT_USERDATA, this);
    curl_share_setopt(FShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(FShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Session::~Session() {
    DropIdleSlots();
    curl_share_cleanup(FShare);
}

std::unique_ptr<TransferSlot> Session::TakeSlot(const std::string& Key) {
    std::lock_guard<std::mutex> Guard(FIdleLock);
    // The newest slot that went to the same place holds the freshest connection; libcurl itself
    // checks that a kept connection fits (host, port, proxy, TLS settings, credentials).
    for (auto It = FIdle.rbegin(); It != FIdle.rend(); ++It) {
        if ((*It)->Key() != Key) continue;
        std::unique_ptr<TransferSlot> Slot = std::move(*It);
        FIdle.erase(std::next(It).base());
        return Slot;
    }
    return std::make_unique<TransferSlot>(Key);
}

void Session::ReturnSlot(std::unique_ptr<TransferSlot> Slot) {
    std::unique_ptr<TransferSlot> Oldest;
    {
        std::lock_guard<std::mutex> Guard(FIdleLock);
        FIdle.push_back(std::move(Slot));
        if (FIdle.size() > IdleSlotLimit) {
            Oldest = std::move(FIdle.front());
            FIdle.erase(FIdle.begin());
        }
    }
    // Oldest goes here, outside the lock.
}

void Session::DropIdleSlots() {
    std::vector<std::unique_ptr<TransferSlot>> Idle;
    {
        std::lock_guard<std::mutex> Guard(FIdleLock);
        Idle.swap(FIdle);
    }
}

void Session::LockShare(CURL*, curl_lock_data Data, curl_lock_access, void* Self) {
    static_cast<Session*>(Self)->FShareLocks[Data].lock();
}

void Session::UnlockShare(CURL*, curl_lock_data Data, void* Self) {
    static_cast<Session*>(Self)->FShareLocks[Data].unlock();
}

std::string Session::ProxyFor(const std::string& Scheme, const std::string& Host) const {
    switch (FAccessType) {
    case INTERNET_OPEN_TYPE_DIRECT:
        return "";
    case INTERNET_OPEN_TYPE_PROXY:
        return ProxyFromList(FProxy, FBypass, Scheme, Host);
    default:
        return ProxyFromEnvironment(Scheme, Host);
    }
}

Connect::Connect(std::shared_ptr<InternetObject> Parent, std::string Host, INTERNET_PORT Port,
                 Credentials Login, uint32_t Service, uint32_t Flags, uintptr_t Context)
    : InternetObject(HandleKind::Connect, std::move(Parent), Context), Login(std::move(Login)),
      FHost(std::move(Host)), FPort(Port), FService(Service), FFlags(Flags) {}

// ---- transfers ----------------------------------------------------------------------------------

namespace {

int TransferIndex() {
    static const int Index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return Index;
}

// The client's code of a certificate problem and the security flag that ignores it.
std::pair<uint32_t, uint32_t> ClassifyProblem(int Problem) {
    switch (Problem) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return {ERROR_INTERNET_SEC_CERT_DATE_INVALID, SECURITY_FLAG_IGNORE_CERT_DATE_INVALID};
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return {ERROR_INTERNET_SEC_CERT_CN_INVALID, SECURITY_FLAG_IGNORE_CERT_CN_INVALID};
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return {ERROR_INTERNET_INVALID_CA, SECURITY_FLAG_IGNORE_UNKNOWN_CA};
    case X509_V_ERR_INVALID_PURPOSE:
        return {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, SECURITY_FLAG_IGNORE_WRONG_USAGE};
    case X509_V_ERR_CERT_REVOKED:
    case X509_V_ERR_UNABLE_TO_GET_CRL:
        return {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, SECURITY_FLAG_IGNORE_REVOCATION};
    default:
        return {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, 0};
    }
}

int VerifyPeer(int Ok, X509_STORE_CTX* Store) {
    if (Ok) return 1;
    auto* Ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(Store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* Self = static_cast<Transfer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(Ssl), TransferIndex()));
    if (!Self || !Self->Accepts(X509_STORE_CTX_get_error(Store))) return 0;
    // Cleared, or OpenSSL would still report the problem at the end of the handshake.
    X509_STORE_CTX_set_error(Store, X509_V_OK);
    return 1;
}

int NoteCertificateRequest(SSL* Ssl, X509**, EVP_PKEY**) {
    auto* Self = static_cast<Transfer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(Ssl), TransferIndex()));
    if (Self) Self->NoteCertificateRequested();
    return 0; // go on without a certificate; the send then fails with "certificate needed"
}

std::string AddressText(const sockaddr* Address) {
    char Text[INET6_ADDRSTRLEN] = {};
    if (Address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(Address)->sin_addr, Text,
                  sizeof Text);
    else if (Address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(Address)->sin6_addr, Text,
                  sizeof Text);
    return Text;
}

// Whether the host of a transfer whose name did not resolve fails to resolve for now only: the
// resolver gave no answer (EAI_AGAIN) rather than "no such name".
bool ResolverFailsForNow(CURL* Easy) {
    char* Url = nullptr;
    if (curl_easy_getinfo(Easy, CURLINFO_EFFECTIVE_URL, &Url) != CURLE_OK || !Url) return false;
    CURLU* Parts = curl_url();
    char* Host = nullptr;
    bool ForNow = false;
    if (curl_url_set(Parts, CURLUPART_URL, Url, 0) == CURLUE_OK &&
        curl_url_get(Parts, CURLUPART_HOST, &Host, 0) == CURLUE_OK && Host) {
        addrinfo Hints{};
        Hints.ai_socktype = SOCK_STREAM;
        addrinfo* Found = nullptr;
        ForNow = ::getaddrinfo(Host, nullptr, &Hints, &Found) == EAI_AGAIN;
        if (Found) ::freeaddrinfo(Found);
    }
    curl_free(Host);
    curl_url_cleanup(Parts);
    return ForNow;
}

} // namespace

Transfer::Transfer(HandleKind Kind, std::shared_ptr<InternetObject> Parent, uintptr_t Context)
    : InternetObject(Kind, std::move(Parent), Context) {}

Transfer::~Transfer() {
    ReleaseEasy();
    SetClientCertificate(false, nullptr, nullptr);
}

void Transfer::Wake() {
    std::lock_guard<std::mutex> Guard(FSlotLock);
    if (FSlot) curl_multi_wakeup(FSlot->Multi());
}

void Transfer::SetClientCertificate(bool Set, X509* Certificate, EVP_PKEY* PrivateKey) {
    if (FCertificate) X509_free(FCertificate);
    if (FPrivateKey) EVP_PKEY_free(FPrivateKey);
    FCertificate = Certificate;
    FPrivateKey = PrivateKey;
    if (FCertificate) X509_up_ref(FCertificate);
    if (FPrivateKey) EVP_PKEY_up_ref(FPrivateKey);
    FClientCertificateSet = Set;
}

bool Transfer::Accepts(int Problem) {
    auto [Code, IgnoringFlag] = ClassifyProblem(Problem);
    if (IgnoringFlag && (FIgnoredProblems & IgnoringFlag)) return true;
    if (!FCertificateError) {
        FCertificateError = Code;
        FCertificateProblem = Problem;
    }
    return false;
}

void Transfer::ReleaseEasy() {
    const bool Clean = FDone && FResult == CURLE_OK && !FStopped;
    if (FSlot && !Clean) FSlot->ShutDownSockets(); // nothing of it is worth keeping
    if (FEasy) {
        TakeCookies(FEasy);
        if (FAdded) curl_multi_remove_handle(Multi(), FEasy);
        curl_easy_cleanup(FEasy);
        FEasy = nullptr;
    }
    FAdded = false;
    for (curl_slist* List : FLists) curl_slist_free_all(List);
    FLists.clear();
    std::unique_ptr<TransferSlot> Slot;
    {
        std::lock_guard<std::mutex> Guard(FSlotLock);
        Slot = std::move(FSlot);
    }
    if (Slot && Clean) OwningConnect().OwningSession().ReturnSlot(std::move(Slot));
}

curl_slist* Transfer::KeepList(curl_slist* List) {
    if (List) FLists.push_back(List);
    return List;
}

bool Transfer::Begin(const std::string& Url, const std::string& Scheme) {
    ReleaseEasy();
    FAdded = FDone = FStopped = FPaused = false;
    FResult = CURLE_OK;
    FPending.clear();
    FPendingPos = 0;
    FReadCount = FReceivedCount = 0;
    FReplyLines.clear();
    FHeaderPart.clear();
    FErrorText[0] = '\0';
    FCertificateError = 0;
    FCertificateProblem = 0;
    FServerAskedForCertificate = false;
    const Connect& Server = OwningConnect();
    Session& Owner = Server.OwningSession();
    std::string Proxy = Owner.ProxyFor(Scheme, Server.Host());
    // FTP goes direct: a web proxy would turn the FTP conversation into an HTTP one.
    if (Scheme == "ftp" && Proxy.rfind("socks", 0) != 0) Proxy.clear();
    FProxyUrl = Proxy;
    {
        std::unique_ptr<TransferSlot> Slot =
            Owner.TakeSlot(Scheme + "://" + Authority(Server.Host(), Server.Port()) + " " + Proxy);
        std::lock_guard<std::mutex> Guard(FSlotLock);
        FSlot = std::move(Slot);
    }
    FEasy = curl_easy_init();
    if (!FEasy || !FSlot->Multi()) return Fail(CURLE_OUT_OF_MEMORY);

    curl_easy_setopt(FEasy, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(FEasy, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(FEasy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(FEasy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(FEasy, CURLOPT_SHARE, Owner.Share());
    GiveCookies(FEasy);
    curl_easy_setopt(FEasy, CURLOPT_ERRORBUFFER, FErrorText);
    curl_easy_setopt(FEasy, CURLOPT_BUFFERSIZE, 128L * 1024);
    if (!Owner.Agent().empty()) curl_easy_setopt(FEasy, CURLOPT_USERAGENT, Owner.Agent().c_str());
    curl_easy_setopt(FEasy, CURLOPT_WRITEFUNCTION, &Transfer::WriteBody);
    curl_easy_setopt(FEasy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(FEasy, CURLOPT_HEADERFUNCTION, &Transfer::WriteHeader);
    curl_easy_setopt(FEasy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(FEasy, CURLOPT_OPENSOCKETFUNCTION, &Transfer::OpenSocket);
    curl_easy_setopt(FEasy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(FEasy, CURLOPT_PREREQFUNCTION, &Transfer::BeforeRequest);
    curl_easy_setopt(FEasy, CURLOPT_PREREQDATA, this);
    // A connection outlives the transfer that opened it: its sockets belong to the slot.
    curl_easy_setopt(FEasy, CURLOPT_CLOSESOCKETFUNCTION, &TransferSlot::CloseSocket);
    curl_easy_setopt(FEasy, CURLOPT_CLOSESOCKETDATA, FSlot.get());
    // libcurl waits inside some calls (an FTP server's last replies); this ends such a wait
    // when the handle is closed. A name lookup in progress is left to finish on its own.
    curl_easy_setopt(FEasy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(FEasy, CURLOPT_XFERINFOFUNCTION, &Transfer::Progress);
    curl_easy_setopt(FEasy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(FEasy, CURLOPT_QUICK_EXIT, 1L);

    // Time-outs: the connect one as it is, the others as "no byte for so long" (libcurl counts
    // whole seconds), so that a slow but moving transfer goes on and a silent one ends.
    if (uint32_t Connect = TimeOut(INTERNET_OPTION_CONNECT_TIMEOUT))
        curl_easy_setopt(FEasy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Connect));
    uint32_t Silence = 0;
    for (uint32_t Option :
         {INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
          INTERNET_OPTION_DATA_SEND_TIMEOUT, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT})
        if (uint32_t Value = TimeOut(Option); Value && (!Silence || Value < Silence))
            Silence = Value;
    if (Silence) {
        curl_easy_setopt(FEasy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(FEasy, CURLOPT_LOW_SPEED_TIME, static_cast<long>((Silence + 999) / 1000));
        curl_easy_setopt(FEasy, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                         static_cast<long>((Silence + 999) / 1000));
    }

    curl_easy_setopt(FEasy, CURLOPT_PROXY, FProxyUrl.c_str());

    // TLS peers are always verified; the verify callback lets through exactly the problems the
    // security flags name, and tells the others apart for the error code.
    curl_easy_setopt(FEasy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(FEasy, CURLOPT_SSL_VERIFYHOST, 0L); // checked in the verify callback
    const std::string CaFile = Owner.CaFile(), CaPath = Owner.CaPath();
    if (!CaFile.empty() || !CaPath.empty()) {
        // The session's authorities, and those alone.
        curl_easy_setopt(FEasy, CURLOPT_CAINFO, CaFile.empty() ? nullptr : CaFile.c_str());
        curl_easy_setopt(FEasy, CURLOPT_CAPATH, CaPath.empty() ? nullptr : CaPath.c_str());
    } else if (const char* Bundle = std::getenv("SSL_CERT_FILE"); Bundle && *Bundle) {
        curl_easy_setopt(FEasy, CURLOPT_CAINFO, Bundle);
    }
    curl_easy_setopt(FEasy, CURLOPT_SSL_CTX_FUNCTION, &Transfer::SetUpTls);
    curl_easy_setopt(FEasy, CURLOPT_SSL_CTX_DATA, this);
    bool Relaxed;
    {
        std::lock_guard<std::mutex> Guard(StateLock);
        Relaxed = FIgnoredProblems || FClientCertificateSet;
    }
    if (Relaxed) {
        // A connection or TLS session accepted under relaxed rules, or carrying a client
        // certificate, must not serve other requests.
        curl_easy_setopt(FEasy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(FEasy, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(FEasy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
    Status(INTERNET_STATUS_RESOLVING_NAME, Server.Host());
    return true;
}

CURLcode Transfer::SetUpTls(CURL*, void* SslContext, void* Self) {
    auto* Context = static_cast<SSL_CTX*>(SslContext);
    auto* This = static_cast<Transfer*>(Self);
    SSL_CTX_set_ex_data(Context, TransferIndex(), This);
    SSL_CTX_set_verify(Context, SSL_VERIFY_PEER, &VerifyPeer);

    // The name to check is the host actually connected to, which a redirect may have changed.
    std::string Host = This->OwningConnect().Host();
    char* Effective = nullptr;
    if (curl_easy_getinfo(This->FEasy, CURLINFO_EFFECTIVE_URL, &Effective) == CURLE_OK &&
        Effective) {
        if (CURLU* Parsed = curl_url()) {
            char* Part = nullptr;
            if (curl_url_set(Parsed, CURLUPART_URL, Effective, 0) == CURLUE_OK &&
                curl_url_get(Parsed, CURLUPART_HOST, &Part, 0) == CURLUE_OK) {
                Host = Part;
                curl_free(Part);
            }
            curl_url_cleanup(Parsed);
        }
    }
    if (Host.size() > 2 && Host.front() == '[') Host = Host.substr(1, Host.size() - 2);
    X509_VERIFY_PARAM* Param = SSL_CTX_get0_param(Context);
    if (X509_VERIFY_PARAM_set1_ip_asc(Param, Host.c_str()) != 1)
        X509_VERIFY_PARAM_set1_host(Param, Host.c_str(), 0);

    std::lock_guard<std::mutex> Guard(This->StateLock);
    if (This->FClientCertificateSet) {
        if (This->FCertificate && This->FPrivateKey &&
            (SSL_CTX_use_certificate(Context, This->FCertificate) != 1 ||
             SSL_CTX_use_PrivateKey(Context, This->FPrivateKey) != 1))
            return CURLE_SSL_CERTPROBLEM;
    } else {
        SSL_CTX_set_client_cert_cb(Context, &NoteCertificateRequest);
    }
    return CURLE_OK;
}

bool Transfer::Pump(bool Wait) {
    if (Wait) {
        int Ready = 0;
        // libcurl at times opens the data connection of a passive FTP transfer only on the call
        // after the server's answer to EPSV, with no timer set and nothing to wait for but the
        // quiet control connection: a short wait keeps that from costing a whole second.
        int Limit = Kind() == HandleKind::Request ? 1000 : 50;
        if (FReadDeadline != std::chrono::steady_clock::time_point::max()) {
            const auto Left = std::chrono::ceil<std::chrono::milliseconds>(
                FReadDeadline - std::chrono::steady_clock::now());
            Limit = static_cast<int>(std::clamp<int64_t>(Left.count(), 0, Limit));
        }
        if (curl_multi_poll(Multi(), nullptr, 0, Limit, &Ready) != CURLM_OK) return false;
    }
    int Running = 0;
    if (curl_multi_perform(Multi(), &Running) != CURLM_OK) return false;
    int Queued = 0;
    while (CURLMsg* Message = curl_multi_info_read(Multi(), &Queued)) {
        if (Message->msg == CURLMSG_DONE) {
            FDone = true;
            FResult = Message->data.result;
        }
    }
    return true;
}

void Transfer::Stop() {
    // The connection is in the middle of a transfer and cannot serve another one.
    if (FSlot) FSlot->ShutDownSockets();
    if (FEasy && FAdded) curl_multi_remove_handle(Multi(), FEasy);
    FAdded = false;
    FStopped = true;
    FPending.clear();
    FPendingPos = 0;
}

bool Transfer::Fail(CURLcode Code) {
    const bool Ftp = Kind() != HandleKind::Request;
    uint32_t Error = InvalidAnswer(Code) ? ERROR_HTTP_INVALID_SERVER_RESPONSE
                                         : ErrorCodeOf(Code, FCertificateError);
    if (FServerAskedForCertificate && !FClientCertificateSet && Code != CURLE_ABORTED_BY_CALLBACK)
        Error = ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED;
    if (Error == ERROR_INTERNET_EXTENDED_ERROR || Error == ERROR_INTERNET_LOGIN_FAILURE) {
        // The server's last reply says best what went wrong; without one, libcurl's text.
        std::string Text = Ftp && !FReplyLines.empty() ? FReplyLines.back() : FErrorText;
        if (Text.empty()) Text = curl_easy_strerror(Code);
        SetLastResponseInfo(static_cast<uint32_t>(std::atoi(Text.c_str())), Text);
    }
    // The cause in words, for a user: the code alone tells a refused connection from an
    // unreachable host no more than a self-signed certificate from an expired one.
    std::string Detail = FErrorText;
    if (Code == CURLE_COULDNT_CONNECT && FEasy) {
        long SystemError = 0;
        curl_easy_getinfo(FEasy, CURLINFO_OS_ERRNO, &SystemError);
        if (SystemError != 0) Detail = std::strerror(static_cast<int>(SystemError));
        // A connection that was not answered in time may be another time.
        if (SystemError == ETIMEDOUT) Error = ERROR_INTERNET_TIMEOUT;
    } else if (Code == CURLE_COULDNT_RESOLVE_HOST && FEasy && ResolverFailsForNow(FEasy)) {
        // libcurl says the same of a name that does not exist and of a resolver that did not
        // answer; only the second is worth another try.
        Detail = gai_strerror(EAI_AGAIN);
        Error = ERROR_INTERNET_TIMEOUT;
    } else if (FCertificateProblem != 0 && Error == FCertificateError) {
        Detail = X509_verify_cert_error_string(FCertificateProblem);
    }
    SetLastError(Error, Detail);
    return false;
}

bool Transfer::CanRead() {
    if (Cancelled()) return Fail(CURLE_ABORTED_BY_CALLBACK);
    if (!FEasy) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return false;
    }
    return true;
}

bool Transfer::EndOfCompleteBody() {
    // Every byte is in: the transfer's end is waited for only briefly, and however it ends, the
    // data has.
    const bool Ended = RunUntil([] { return false; });
    if (Cancelled()) return false;
    if (!Ended) FStopped = true;
    SetLastError(0);
    return true;
}

bool Transfer::SilenceEnds() {
    // The transfer is over: later reads fail alike, and its connection is not kept.
    FDone = true;
    FResult = CURLE_OPERATION_TIMEDOUT;
    return Fail(FResult);
}

bool Transfer::Read(void* Buffer, uint32_t Count, uint32_t& Done) {
    Done = 0;
    if (!CanRead()) return false;
    if (Count == 0 || FStopped) return true;
    Status(INTERNET_STATUS_RECEIVING_RESPONSE, nullptr, 0);
    if (FPendingPos == FPending.size() && FPaused) {
        FPaused = false;
        curl_easy_pause(FEasy, CURLPAUSE_CONT); // hands over the bytes held back
    }
    if (FPendingPos == FPending.size() && BodyComplete()) return EndOfCompleteBody();
    if (FPendingPos == FPending.size()) {
        // No byte within the receive time-out ends the read. libcurl's own check averages the
        // speed over recent seconds, and so ends a stall that follows fast data seconds late.
        // Up to a second of grace lets a server that paces its bytes in bursts about a second
        // apart (a rate limit) go on.
        const uint32_t Silence = ReadSilence();
        using Clock = std::chrono::steady_clock;
        FReadDeadline =
            Silence ? Clock::now() + std::chrono::milliseconds(Silence) : Clock::time_point::max();
        const bool Ended = RunUntil(
            [this] { return FPendingPos < FPending.size() || Clock::now() >= FReadDeadline; });
        FReadDeadline = Clock::time_point::max();
        if (!Ended) return false;
        if (FPendingPos == FPending.size() && !FDone) return SilenceEnds();
    }
    const size_t Available = FPending.size() - FPendingPos;
    Done = static_cast<uint32_t>(std::min<size_t>(Count, Available));
    std::memcpy(Buffer, FPending.data() + FPendingPos, Done);
    FPendingPos += Done;
    FReadCount += Done;
    Status(INTERNET_STATUS_RESPONSE_RECEIVED, &Done, sizeof Done);
    return true;
}

uint32_t Transfer::ReadSilence() {
    uint32_t Silence = 0;
    for (uint32_t Option : {INTERNET_OPTION_RECEIVE_TIMEOUT, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT})
        if (uint32_t Value = TimeOut(Option); Value && (!Silence || Value < Silence))
            Silence = Value;
    return Silence ? Silence + std::min<uint32_t>(Silence, 1000) : 0;
}

bool Transfer::ReadInto(InternetBodySink Sink, void* Context, uint64_t Wanted, uint64_t& Done) {
    Done = 0;
    if (!CanRead()) return false;
    if (Wanted == 0 || FStopped) return true;
    Status(INTERNET_STATUS_RECEIVING_RESPONSE, nullptr, 0);
    FSinkRead = {Sink, Context, Wanted, 0, false, ReadSilence()};
    struct EndRead {
        Transfer* Self;
        uint64_t& Done;
        ~EndRead() {
            Done = Self->FSinkRead.Done;
            Self->FSinkRead = {};
        }
    } Ending{this, Done};
    // Bytes held back from an earlier read go first.
    if (FPendingPos < FPending.size()) {
        const size_t Held = FPending.size() - FPendingPos;
        const size_t Given = static_cast<size_t>(std::min<uint64_t>(Held, Wanted));
        const size_t Taken = std::min(Sink(Context, FPending.data() + FPendingPos, Given), Given);
        FPendingPos += Taken;
        FReadCount += Taken;
        FSinkRead.Done = Taken;
        if (Taken < Held || Taken >= Wanted) return true;
    }
    if (BodyComplete()) return EndOfCompleteBody();
    const uint32_t Silence = FSinkRead.Silence;
    using Clock = std::chrono::steady_clock;
    FReadDeadline =
        Silence ? Clock::now() + std::chrono::milliseconds(Silence) : Clock::time_point::max();
    // A caller that reports progress hears back about ten times a second while bytes flow.
    const auto ReturnBy = Clock::now() + std::chrono::milliseconds(100);
    // libcurl may hand over what it held back at once, inside this call.
    if (FPaused) {
        FPaused = false;
        curl_easy_pause(FEasy, CURLPAUSE_CONT);
    }
    const bool Ended = RunUntil([&] {
        if (FSinkRead.Full || FSinkRead.Done >= Wanted) return true;
        const auto Now = Clock::now();
        if (FSinkRead.Done > 0 && Now >= ReturnBy) return true;
        return Now >= FReadDeadline;
    });
    FReadDeadline = Clock::time_point::max();
    if (!Ended) return false;
    if (FSinkRead.Done == 0 && !FSinkRead.Full && !FDone) return SilenceEnds();
    uint32_t Received = static_cast<uint32_t>(std::min<uint64_t>(FSinkRead.Done, UINT32_MAX));
    Status(INTERNET_STATUS_RESPONSE_RECEIVED, &Received, sizeof Received);
    return true;
}

void Transfer::GiveToSink(const char* Data, size_t Count) {
    SinkRead& Read = FSinkRead;
    const size_t Given = static_cast<size_t>(std::min<uint64_t>(Count, Read.Wanted - Read.Done));
    const size_t Taken =
        Given > 0 && !Read.Full ? std::min(Read.Sink(Read.Context, Data, Given), Given) : 0;
    Read.Done += Taken;
    FReadCount += Taken;
    if (Taken < Given) Read.Full = true;
    if (Taken < Count) {
        if (FPendingPos > 0) {
            FPending.erase(0, FPendingPos);
            FPendingPos = 0;
        }
        FPending.append(Data + Taken, Count - Taken);
    }
    // Silence counts from the last byte that came.
    if (Read.Silence)
        FReadDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Read.Silence);
}

size_t Transfer::WriteBody(char* Data, size_t, size_t Count, void* Self) {
    auto* This = static_cast<Transfer*>(Self);
    if (This->FSinkRead.Sink && This->FPendingPos == This->FPending.size()) {
        This->GiveToSink(Data, Count);
        This->FReceivedCount += Count;
        return Count;
    }
    // libcurl would read on as long as the socket has data; holding back keeps the buffer small
    // (and in the cache) until the caller has read it.
    if (This->FPending.size() - This->FPendingPos >= PendingLimit) {
        This->FPaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (This->FPendingPos > 0) {
        This->FPending.erase(0, This->FPendingPos);
        This->FPendingPos = 0;
    }
    This->FPending.append(Data, Count);
    This->FReceivedCount += Count;
    return Count;
}

size_t Transfer::WriteHeader(char* Data, size_t, size_t Count, void* Self) {
    auto* This = static_cast<Transfer*>(Self);
    This->FHeaderPart.append(Data, Count);
    size_t End;
    while ((End = This->FHeaderPart.find('\n')) != std::string::npos) {
        std::string Line = This->FHeaderPart.substr(0, End);
        This->FHeaderPart.erase(0, End + 1);
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        if (This->FReplyLines.size() == 64) This->FReplyLines.erase(This->FReplyLines.begin());
        This->FReplyLines.push_back(Line);
        if (!This->OnHeaderLine(Line)) return 0;
    }
    return Count;
}

curl_socket_t Transfer::OpenSocket(void* Self, curlsocktype, curl_sockaddr* Address) {
    auto* This = static_cast<Transfer*>(Self);
    std::string Text = AddressText(&Address->addr);
    This->Status(INTERNET_STATUS_NAME_RESOLVED, Text);
    This->Status(INTERNET_STATUS_CONNECTING_TO_SERVER, Text);
    return TransferSlot::OpenSocket(This->FSlot.get(), Address);
}

int Transfer::Progress(void* Self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(Self)->GiveUp() ? 1 : 0;
}

int Transfer::BeforeRequest(void* Self, char* RemoteAddress, char*, int, int) {
    auto* This = static_cast<Transfer*>(Self);
    This->Status(INTERNET_STATUS_CONNECTED_TO_SERVER, std::string(RemoteAddress));
    This->Status(INTERNET_STATUS_SENDING_REQUEST, nullptr, 0);
    return CURL_PREREQFUNC_OK;
}

} // namespace qn::internet
