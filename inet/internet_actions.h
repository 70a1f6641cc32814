#pragma once

#include "inet/internet_action.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qn {

// A session of the internet client. Proxy and bypass are kept trimmed of surrounding blanks and
// passed as none when empty.
class TqnInternetOpenAction : public TqnInternetResourceAction {
public:
    TqnInternetOpenAction(TqnInternetConnection* Connection, const std::string& Agent,
                          uint32_t AccessType, const std::string& Proxy,
                          const std::string& ProxyBypass, uint32_t Flags);

    const std::string& Agent() const { return FAgent; }
    uint32_t AccessType() const { return FAccessType; }
    const std::string& Proxy() const { return FProxy; }
    const std::string& ProxyBypass() const { return FProxyBypass; }
    uint32_t Flags() const { return FFlags; }
    // The certificate authorities the session trusts (see INTERNET_OPTION_CA_FILE); empty: the
    // system's. Set before the action runs.
    const std::string& CaFile() const { return FCaFile; }
    const std::string& CaPath() const { return FCaPath; }
    void SetTrustedAuthorities(const std::string& File, const std::string& Path) {
        FCaFile = File;
        FCaPath = Path;
    }

    void Execute() override;

private:
    std::string FAgent;
    uint32_t FAccessType;
    std::string FProxy;
    std::string FProxyBypass;
    uint32_t FFlags;
    std::string FCaFile, FCaPath;
};

// A server of a session. An empty user name or password is passed as none.
class TqnConnectAction : public TqnInternetResourceAction {
public:
    TqnConnectAction(TqnInternetConnection* Connection, HINTERNET Session, const std::string& Host,
                     INTERNET_PORT Port, const std::string& UserName, const std::string& Password,
                     uint32_t Service, uint32_t Flags);

    const std::string& Host() const { return FHost; }
    INTERNET_PORT Port() const { return FPort; }
    const std::string& UserName() const { return FUserName; }
    uint32_t Service() const { return FService; }
    uint32_t Flags() const { return FFlags; }

    void Execute() override;

private:
    std::string FHost;
    INTERNET_PORT FPort;
    std::string FUserName;
    std::string FPassword;
    uint32_t FService;
    uint32_t FFlags;
};

// An HTTP request on a connection handle. An empty verb, version or referrer is passed as none,
// and so are no accept types.
class TqnHttpOpenRequestAction : public TqnInternetResourceAction {
public:
    TqnHttpOpenRequestAction(TqnInternetConnection* Connection, HINTERNET Session,
                             HINTERNET ConnectHandle, const std::string& Verb,
                             const std::string& ObjectName, const std::string& Version,
                             const std::string& Referrer,
                             const std::vector<std::string>& AcceptTypes, uint32_t Flags);

    const std::string& Verb() const { return FVerb; }
    const std::string& ObjectName() const { return FObjectName; }

    void Execute() override;

private:
    HINTERNET FConnectHandle;
    std::string FVerb;
    std::string FObjectName;
    std::string FVersion;
    std::string FReferrer;
    std::vector<std::string> FAcceptTypes;
    uint32_t FFlags;
};

// An FTP file opened for reading: the whole file, or the part from First to Last (-1: to the
// end; see FtpOpenFileRange).
class TqnFtpOpenFileAction : public TqnInternetResourceAction {
public:
    TqnFtpOpenFileAction(TqnInternetConnection* Connection, HINTERNET Session,
                         HINTERNET ConnectHandle, const std::string& Path, uint32_t Access,
                         uint32_t Flags, uint64_t First = 0, int64_t Last = -1);

    const std::string& Path() const { return FPath; }

    void Execute() override;

private:
    HINTERNET FConnectHandle;
    std::string FPath;
    uint32_t FAccess;
    uint32_t FFlags;
    uint64_t FFirst;
    int64_t FLast;
};

// The listing entry of one FTP file; the entry stays readable after the call.
class TqnFtpFindFirstFileAction : public TqnInternetResourceAction {
public:
    TqnFtpFindFirstFileAction(TqnInternetConnection* Connection, HINTERNET Session,
                              HINTERNET ConnectHandle, const std::string& SearchPath,
                              uint32_t Flags);

    const std::string& SearchPath() const { return FSearchPath; }
    const WIN32_FIND_DATA& FindData() const { return FFindData; }

    void Execute() override;

private:
    HINTERNET FConnectHandle;
    std::string FSearchPath;
    uint32_t FFlags;
    WIN32_FIND_DATA FFindData;
};

// Sends an opened HTTP request. The optional data is referenced, not copied: it must stay alive
// until the action has fired.
class TqnHttpSendRequestAction : public TqnInternetAction {
public:
    TqnHttpSendRequestAction(TqnInternetConnection* Connection, HINTERNET Session,
                             HINTERNET RequestHandle, const std::string& Headers,
                             const void* Optional = nullptr, uint32_t OptionalLength = 0);

    void Execute() override;

private:
    HINTERNET FRequestHandle;
    std::string FHeaders;
    const void* FOptional;
    uint32_t FOptionalLength;
};

// Reads the next bytes of a sent request or an open FTP file into the caller's buffer, which
// must hold BytesToRead bytes; BytesRead is 0 at the end of the data.
class TqnInternetReadFileAction : public TqnInternetAction {
public:
    TqnInternetReadFileAction(TqnInternetConnection* Connection, HINTERNET Session,
                              HINTERNET Handle, void* Buffer);

    uint32_t BytesToRead() const { return FBytesToRead; }
    void SetBytesToRead(uint32_t Value) { FBytesToRead = Value; }
    uint32_t BytesRead() const { return FBytesRead; }

    void Execute() override;

private:
    HINTERNET FHandle;
    void* FBuffer;
    uint32_t FBytesToRead = 0;
    uint32_t FBytesRead = 0;
};

// Reads the next body bytes into a sink, with no copy in between (see InternetReadFileToSink).
class TqnInternetReadToSinkAction : public TqnInternetAction {
public:
    TqnInternetReadToSinkAction(TqnInternetConnection* Connection, HINTERNET Session,
                                HINTERNET Handle, InternetBodySink Sink, void* Context);

    uint64_t BytesWanted() const { return FBytesWanted; }
    void SetBytesWanted(uint64_t Value) { FBytesWanted = Value; }
    uint64_t BytesTaken() const { return FBytesTaken; }

    void Execute() override;

private:
    HINTERNET FHandle;
    InternetBodySink FSink;
    void* FContext;
    uint64_t FBytesWanted = 0;
    uint64_t FBytesTaken = 0;
};

// The size of an open FTP file; the call cannot fail (an unknown size is 0).
class TqnFtpGetFileSizeAction : public TqnInternetAction {
public:
    TqnFtpGetFileSizeAction(TqnInternetConnection* Connection, HINTERNET Session,
                            HINTERNET FileHandle);

    int64_t FileSize() const { return FFileSize; }

    void Execute() override;

private:
    HINTERNET FFileHandle;
    int64_t FFileSize = 0;
};

} // namespace qn
