#include "inet/internet_action.h"

#include "inet/internet_connection.h"
#include "inet/internet_error.h"
#include "platform/last_error.h"

#include <mutex>

namespace qn {

TqnInternetAction::TqnInternetAction(TqnInternetConnection* Connection, HINTERNET SessionHandle)
    : FConnection(Connection), FSessionHandle(SessionHandle) {
    if (!FConnection) return;
    try {
        FConnection->AddAction(this);
    } catch (...) {
        // A failing OnActionAdded handler ends the creation: no pointer to us may stay behind.
        FConnection->RemoveAction(this, false);
        throw;
    }
}

TqnInternetAction::~TqnInternetAction() {
    if (!FConnection) return;
    try {
        FConnection->RemoveAction(this, true);
    } catch (...) {
        // The action is gone from the list already; a failing OnActionRemoved handler cannot
        // leave a destructor.
    }
}

void TqnInternetAction::HandleClosed(HINTERNET) {}

void TqnInternetAction::Execute() {
    FErrorCode = static_cast<int32_t>(GetLastError());
    FErrorText = EqnInternetError::GetErrorText(FErrorCode);
    FErrorDetail = LastErrorDetail();
}

bool TqnInternetAction::Fire(int32_t TimeOut, bool NoRaise) {
    FErrorCode = 0;
    FErrorText.clear();
    FErrorDetail.clear();
    if (FConnection)
        FConnection->FireAction(this, TimeOut);
    else
        Execute(); // no worker to hand it to: the call runs here, without a time-out
    if (FErrorText.empty()) return true;
    if (NoRaise) return false;
    throw EqnInternetError(FErrorText, FErrorCode, FErrorDetail);
}

void TqnInternetAction::Abort() {
    std::lock_guard<TqnCriticalSection> Guard(FLock);
    HINTERNET Session = FSessionHandle.load();
    if (!Session) return;
    // The session action forgets the handle instead of closing it a second time.
    if (FConnection) FConnection->NotifyHandleClosed(this, Session);
    InternetCloseHandle(Session);
    FSessionHandle = nullptr;
}

TqnInternetResourceAction::~TqnInternetResourceAction() {
    if (HINTERNET Handle = FResourceHandle.exchange(nullptr)) InternetCloseHandle(Handle);
}

void TqnInternetResourceAction::HandleClosed(HINTERNET Handle) {
    HINTERNET Expected = Handle;
    FResourceHandle.compare_exchange_strong(Expected, nullptr);
}

void TqnInternetResourceAction::Execute() {
    if (!FResourceHandle.load()) TqnInternetAction::Execute();
}

} // namespace qn
