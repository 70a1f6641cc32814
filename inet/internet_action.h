#pragma once

#include "platform/internet/internet_client.h"
#include "platform/sync.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace qn {

class TqnInternetConnection;

// One blocking internet-client call, run by its connection on the connection's worker thread so
// that the firing thread can give up on it (time-out) or cancel it. An action given a connection
// is registered with it from creation to destruction; the connection destroys the actions still
// registered when it is closed, as an owner destroys its components.
class TqnInternetAction {
public:
    TqnInternetAction(TqnInternetConnection* Connection, HINTERNET SessionHandle);
    virtual ~TqnInternetAction();
    TqnInternetAction(const TqnInternetAction&) = delete;
    TqnInternetAction& operator=(const TqnInternetAction&) = delete;

    TqnInternetConnection* Connection() const { return FConnection; }
    // The session under which the call runs; null for the session action itself and once an
    // abort has closed it.
    HINTERNET SessionHandle() const { return FSessionHandle.load(); }
    // The failure of the last Execute: 0 and an empty text when it succeeded.
    int32_t ErrorCode() const { return FErrorCode; }
    const std::string& ErrorText() const { return FErrorText; }
    // The client's words on the cause of that failure; often empty.
    const std::string& ErrorDetail() const { return FErrorDetail; }

    // Another action closed Handle.
    virtual void HandleClosed(HINTERNET Handle);
    // Makes the call; runs on the connection's worker thread. The base keeps the thread's last
    // error and its text, which is what a descendant wants when its call failed.
    virtual void Execute();
    // Runs the call and waits at most TimeOut milliseconds (INFINITE waits without limit). True
    // on success; a failure raises EqnInternetError, or returns false with NoRaise. A time-out
    // always raises EqnTimeoutInternetError, once the abandoned call has returned.
    virtual bool Fire(int32_t TimeOut, bool NoRaise = false);
    // Ends the call by closing the session it runs under (every call under that session ends).
    void Abort();

protected:
    // The context handed to the client's calls; it comes back in status callbacks.
    uintptr_t Context() const { return reinterpret_cast<uintptr_t>(FConnection); }

private:
    TqnInternetConnection* const FConnection;
    // Atomic: an abort on the firing thread closes it while the worker thread may be reading it.
    std::atomic<HINTERNET> FSessionHandle;
    TqnCriticalSection FLock; // makes an abort and the closing of the session one step
    int32_t FErrorCode = 0;
    std::string FErrorText;
    std::string FErrorDetail;
};

// An action whose call makes a handle, which the action owns.
class TqnInternetResourceAction : public TqnInternetAction {
public:
    using TqnInternetAction::TqnInternetAction;
    // Closes the handle it still owns.
    ~TqnInternetResourceAction() override;

    HINTERNET ResourceHandle() const { return FResourceHandle.load(); }

    // Forgets the handle when it is this action's: its closer already closed it.
    void HandleClosed(HINTERNET Handle) override;
    // Keeps the failure when the call gave no handle.
    void Execute() override;

protected:
    void SetResourceHandle(HINTERNET Value) { FResourceHandle = Value; }

private:
    // Atomic: an abort of another action may take it away while a status callback looks at it.
    std::atomic<HINTERNET> FResourceHandle{nullptr};
};

} // namespace qn
