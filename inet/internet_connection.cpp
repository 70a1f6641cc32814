#include "inet/internet_connection.h"

#include "inet/internet_actions.h"
#include "inet/internet_error.h"
#include "platform/message_queue.h"

#include <algorithm>

namespace qn {

TqnInternetConnection::TqnInternetConnection(TqnComponent* Owner)
    : TqnComponent(Owner), FSynchronizer(std::make_unique<TqnThreadSynchronizer>()) {}

TqnInternetConnection::~TqnInternetConnection() {
    // Controls that share this connection stop their workers on it while it is whole.
    NotifyDestruction();
    FDestroying = true;
    Close();
    FSynchronizer.reset();
}

int TqnInternetConnection::ActionCount() const {
    std::lock_guard<TqnCriticalSection> Guard(FActionsLock);
    return static_cast<int>(FActions.size());
}

void TqnInternetConnection::AddAction(TqnInternetAction* Action) {
    {
        std::lock_guard<TqnCriticalSection> Guard(FActionsLock);
        FActions.push_back(Action);
    }
    DoActionAdded(Action);
}

void TqnInternetConnection::RemoveAction(TqnInternetAction* Action, bool RaiseEvent) {
    {
        std::lock_guard<TqnCriticalSection> Guard(FActionsLock);
        FActions.erase(std::remove(FActions.begin(), FActions.end(), Action), FActions.end());
    }
    if (RaiseEvent) DoActionRemoved(Action);
}

void TqnInternetConnection::NotifyHandleClosed(TqnInternetAction* Closer, HINTERNET Handle) {
    std::lock_guard<TqnCriticalSection> Guard(FActionsLock);
    TqnInternetAction* Current = FCurrentAction.load();
    for (TqnInternetAction* Action : FActions)
        if (Action != Closer && Action != Current) Action->HandleClosed(Handle);
}

void TqnInternetConnection::Raise(const std::function<void()>& Call) {
    FSynchronizer->Synchronize(Call);
}

void TqnInternetConnection::DoActionAdded(TqnInternetAction* Action) {
    if (OnActionAdded) Raise([&] { OnActionAdded(this, Action); });
}

void TqnInternetConnection::DoActionRemoved(TqnInternetAction* Action) {
    if (OnActionRemoved) Raise([&] { OnActionRemoved(this, Action); });
}

void TqnInternetConnection::DoBeforeFireAction(TqnInternetAction* Action) {
    if (OnBeforeFireAction) Raise([&] { OnBeforeFireAction(this, Action); });
}

void TqnInternetConnection::DoAfterFireAction(TqnInternetAction* Action) {
    if (OnAfterFireAction) Raise([&] { OnAfterFireAction(this, Action); });
}

void TqnInternetConnection::DoStatusCallback(TqnInternetAction* Action, int32_t InternetStatus,
                                             void* StatusInformation,
                                             int32_t StatusInformationLength) {
    if (OnStatusCallback)
        Raise([&] {
            OnStatusCallback(this, Action, InternetStatus, StatusInformation,
                             StatusInformationLength);
        });
}

void TqnInternetConnection::StatusCallback(HINTERNET Handle, uintptr_t Context,
                                           uint32_t InternetStatus, void* StatusInformation,
                                           uint32_t StatusInformationLength) {
    auto* Connection = reinterpret_cast<TqnInternetConnection*>(Context);
    if (!Connection) return; // a handle made without our context
    TqnInternetAction* Action = nullptr;
    if (!Connection->FDestroying) {
        std::lock_guard<TqnCriticalSection> Guard(Connection->FActionsLock);
        for (TqnInternetAction* Candidate : Connection->FActions) {
            auto* Resource = dynamic_cast<TqnInternetResourceAction*>(Candidate);
            if (Resource && Resource->ResourceHandle() == Handle) {
                Action = Resource;
                break;
            }
        }
    }
    try {
        Connection->DoStatusCallback(Action, static_cast<int32_t>(InternetStatus),
                                     StatusInformation,
                                     static_cast<int32_t>(StatusInformationLength));
    } catch (...) {
        // The exception cannot travel back through the client's call; it would end on the
        // worker thread, which swallows what the call raises, anyway.
    }
}

void TqnInternetConnection::WorkerLoop(TqnEvent* Fire, TqnEvent* Quit, TqnEvent* Done) {
    while (WaitForAnyEvent({Fire, Quit}) == 0) {
        TqnInternetAction* Action = FCurrentAction.load();
        if (!Action) continue;
        try {
            Action->Execute();
        } catch (...) {
            // The action reports what it holds; an exception has nowhere else to go here.
        }
        Done->SetEvent();
    }
}

void TqnInternetConnection::LockFiring() {
    if (std::this_thread::get_id() != FSynchronizer->OwnerThreadId()) {
        FFireLock.lock();
        return;
    }
    // The fire in progress may be raising an event that must run on this thread, so it keeps
    // dispatching while it waits.
    std::shared_ptr<TqnMessageQueue> Queue = TqnMessageQueue::ForCurrentThread();
    while (!FFireLock.try_lock()) Queue->WaitDispatching(FIdle, INFINITE);
}

void TqnInternetConnection::FireAction(TqnInternetAction* Action, int32_t TimeOut) {
    if (FDestroying) return;
    LockFiring();
    std::lock_guard<std::mutex> FireGuard(FFireLock, std::adopt_lock);
    FIdle.ResetEvent();
    FCurrentAction = Action;
    struct Finish {
        TqnInternetConnection* Self;
        ~Finish() {
            Self->FCurrentAction = nullptr;
            Self->FIdle.SetEvent();
        }
    } Finally{this};

    DoBeforeFireAction(Action);
    TqnEvent *Fire, *Cancel, *Done;
    {
        std::lock_guard<std::mutex> Guard(FEventsLock);
        if (!FWorkerThread.joinable()) {
            FFireEvent = std::make_unique<TqnEvent>();
            FCancelEvent = std::make_unique<TqnEvent>();
            FDoneEvent = std::make_unique<TqnEvent>();
            FQuitEvent = std::make_unique<TqnEvent>();
            FWorkerThread = std::thread(&TqnInternetConnection::WorkerLoop, this, FFireEvent.get(),
                                        FQuitEvent.get(), FDoneEvent.get());
        }
        Fire = FFireEvent.get();
        Cancel = FCancelEvent.get();
        Done = FDoneEvent.get();
    }
    Fire->SetEvent();
    switch (WaitForAnyEvent({Done, Cancel}, TimeOut)) {
    case 0:
        DoAfterFireAction(Action);
        // Child handles inherit the callback, so the session is the one place to set it.
        if (OnStatusCallback)
            if (auto* Session = dynamic_cast<TqnInternetOpenAction*>(Action))
                InternetSetStatusCallback(Session->ResourceHandle(), &StatusCallback);
        return;
    case 1:
        // Cancelled: the aborted call reports its own failure (or success, if it got through).
        Action->Abort();
        Done->WaitFor(INFINITE);
        return;
    default:
        Action->Abort();
        Done->WaitFor(INFINITE); // the call may use the action until it has returned
        throw EqnTimeoutInternetError(SRequestTimeout, RequestTimeoutCode);
    }
}

void TqnInternetConnection::Abort() {
    std::lock_guard<std::mutex> Guard(FEventsLock);
    if (FCancelEvent) FCancelEvent->SetEvent();
}

void TqnInternetConnection::Close() {
    Abort();
    // An action fired on another thread is ending now; the actions and the events must outlive
    // it.
    LockFiring();
    std::lock_guard<std::mutex> FireGuard(FFireLock, std::adopt_lock);

    // The latest first, so that handles go before the sessions they were made under.
    for (;;) {
        TqnInternetAction* Last;
        {
            std::lock_guard<TqnCriticalSection> Guard(FActionsLock);
            if (FActions.empty()) break;
            Last = FActions.back();
        }
        delete Last; // unregisters itself
    }

    std::thread Worker;
    {
        std::lock_guard<std::mutex> Guard(FEventsLock);
        if (FQuitEvent) FQuitEvent->SetEvent();
        Worker = std::move(FWorkerThread);
    }
    if (Worker.joinable()) Worker.join();
    std::lock_guard<std::mutex> Guard(FEventsLock);
    FFireEvent.reset();
    FCancelEvent.reset();
    FDoneEvent.reset();
    FQuitEvent.reset();
}

} // namespace qn
