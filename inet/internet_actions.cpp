#include "inet/internet_actions.h"

#include "platform/strings.h"

namespace qn {

namespace {

const char* NoneIfEmpty(const std::string& Text) {
    return Text.empty() ? nullptr : Text.c_str();
}

} // namespace

TqnInternetOpenAction::TqnInternetOpenAction(TqnInternetConnection* Connection,
                                             const std::string& Agent, uint32_t AccessType,
                                             const std::string& Proxy,
                                             const std::string& ProxyBypass, uint32_t Flags)
    : TqnInternetResourceAction(Connection, nullptr), FAgent(Agent), FAccessType(AccessType),
      FProxy(TrimBlanks(Proxy)), FProxyBypass(TrimBlanks(ProxyBypass)), FFlags(Flags) {}

void TqnInternetOpenAction::Execute() {
    HINTERNET Session = InternetOpen(FAgent.c_str(), FAccessType, NoneIfEmpty(FProxy),
                                     NoneIfEmpty(FProxyBypass), FFlags);
    if (Session) {
        if (!FCaFile.empty())
            InternetSetOption(Session, INTERNET_OPTION_CA_FILE, FCaFile.c_str(), 0);
        if (!FCaPath.empty())
            InternetSetOption(Session, INTERNET_OPTION_CA_PATH, FCaPath.c_str(), 0);
    }
    SetResourceHandle(Session);
    TqnInternetResourceAction::Execute();
}

TqnConnectAction::TqnConnectAction(TqnInternetConnection* Connection, HINTERNET Session,
                                   const std::string& Host, INTERNET_PORT Port,
                                   const std::string& UserName, const std::string& Password,
                                   uint32_t Service, uint32_t Flags)
    : TqnInternetResourceAction(Connection, Session), FHost(Host), FPort(Port), FUserName(UserName),
      FPassword(Password), FService(Service), FFlags(Flags) {}

void TqnConnectAction::Execute() {
    SetResourceHandle(InternetConnect(SessionHandle(), FHost.c_str(), FPort, NoneIfEmpty(FUserName),
                                      NoneIfEmpty(FPassword), FService, FFlags, Context()));
    TqnInternetResourceAction::Execute();
}

TqnHttpOpenRequestAction::TqnHttpOpenRequestAction(
    TqnInternetConnection* Connection, HINTERNET Session, HINTERNET ConnectHandle,
    const std::string& Verb, const std::string& ObjectName, const std::string& Version,
    const std::string& Referrer, const std::vector<std::string>& AcceptTypes, uint32_t Flags)
    : TqnInternetResourceAction(Connection, Session), FConnectHandle(ConnectHandle), FVerb(Verb),
      FObjectName(ObjectName), FVersion(Version), FReferrer(Referrer), FAcceptTypes(AcceptTypes),
      FFlags(Flags) {}

void TqnHttpOpenRequestAction::Execute() {
    std::vector<const char*> Accept;
    for (const std::string& Type : FAcceptTypes) Accept.push_back(Type.c_str());
    Accept.push_back(nullptr);
    SetResourceHandle(HttpOpenRequest(
        FConnectHandle, NoneIfEmpty(FVerb), FObjectName.c_str(), NoneIfEmpty(FVersion),
        NoneIfEmpty(FReferrer), FAcceptTypes.empty() ? nullptr : Accept.data(), FFlags, Context()));
    TqnInternetResourceAction::Execute();
}

TqnFtpOpenFileAction::TqnFtpOpenFileAction(TqnInternetConnection* Connection, HINTERNET Session,
                                           HINTERNET ConnectHandle, const std::string& Path,
                                           uint32_t Access, uint32_t Flags, uint64_t First,
                                           int64_t Last)
    : TqnInternetResourceAction(Connection, Session), FConnectHandle(ConnectHandle), FPath(Path),
      FAccess(Access), FFlags(Flags), FFirst(First), FLast(Last) {}

void TqnFtpOpenFileAction::Execute() {
    if (FFirst == 0 && FLast < 0)
        SetResourceHandle(FtpOpenFile(FConnectHandle, FPath.c_str(), FAccess, FFlags, Context()));
    else
        SetResourceHandle(FtpOpenFileRange(FConnectHandle, FPath.c_str(), FAccess, FFlags, FFirst,
                                           FLast, Context()));
    TqnInternetResourceAction::Execute();
}

TqnFtpFindFirstFileAction::TqnFtpFindFirstFileAction(TqnInternetConnection* Connection,
                                                     HINTERNET Session, HINTERNET ConnectHandle,
                                                     const std::string& SearchPath, uint32_t Flags)
    : TqnInternetResourceAction(Connection, Session), FConnectHandle(ConnectHandle),
      FSearchPath(SearchPath), FFlags(Flags) {}

void TqnFtpFindFirstFileAction::Execute() {
    SetResourceHandle(
        FtpFindFirstFile(FConnectHandle, FSearchPath.c_str(), &FFindData, FFlags, Context()));
    TqnInternetResourceAction::Execute();
}

TqnHttpSendRequestAction::TqnHttpSendRequestAction(TqnInternetConnection* Connection,
                                                   HINTERNET Session, HINTERNET RequestHandle,
                                                   const std::string& Headers, const void* Optional,
                                                   uint32_t OptionalLength)
    : TqnInternetAction(Connection, Session), FRequestHandle(RequestHandle), FHeaders(Headers),
      FOptional(Optional), FOptionalLength(OptionalLength) {}

void TqnHttpSendRequestAction::Execute() {
    if (!HttpSendRequest(FRequestHandle, NoneIfEmpty(FHeaders),
                         static_cast<int32_t>(FHeaders.size()), FOptional, FOptionalLength))
        TqnInternetAction::Execute();
}

TqnInternetReadFileAction::TqnInternetReadFileAction(TqnInternetConnection* Connection,
                                                     HINTERNET Session, HINTERNET Handle,
                                                     void* Buffer)
    : TqnInternetAction(Connection, Session), FHandle(Handle), FBuffer(Buffer) {}

void TqnInternetReadFileAction::Execute() {
    FBytesRead = 0;
    if (!InternetReadFile(FHandle, FBuffer, FBytesToRead, &FBytesRead))
        TqnInternetAction::Execute();
}

TqnInternetReadToSinkAction::TqnInternetReadToSinkAction(TqnInternetConnection* Connection,
                                                         HINTERNET Session, HINTERNET Handle,
                                                         InternetBodySink Sink, void* Context)
    : TqnInternetAction(Connection, Session), FHandle(Handle), FSink(Sink), FContext(Context) {}

void TqnInternetReadToSinkAction::Execute() {
    FBytesTaken = 0;
    if (!InternetReadFileToSink(FHandle, FSink, FContext, FBytesWanted, &FBytesTaken))
        TqnInternetAction::Execute();
}

TqnFtpGetFileSizeAction::TqnFtpGetFileSizeAction(TqnInternetConnection* Connection,
                                                 HINTERNET Session, HINTERNET FileHandle)
    : TqnInternetAction(Connection, Session), FFileHandle(FileHandle) {}

void TqnFtpGetFileSizeAction::Execute() {
    uint32_t High = 0;
    uint32_t Low = FtpGetFileSize(FFileHandle, &High);
    FFileSize = static_cast<int64_t>((static_cast<uint64_t>(High) << 32) | Low);
}

} // namespace qn
