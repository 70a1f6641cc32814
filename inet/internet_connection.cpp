#include "inet/internet_connection.h"

#include "inet/internet_actions.h"
#include "inet/internet_error.h"
#include "platform/message_queue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <utility>

namespace qn {

namespace {

// Closes the session of a call fired on its caller's thread once the call outlives its time-out.
// One thread keeps the time-outs of every such call; it wakes only when a call ends late or an
// earlier time-out than the one it waits for arrives, and ends after a second without calls.
class TqnCallTimeOuts {
public:
    using Clock = std::chrono::steady_clock;

    // A call under watch from its creation until it goes.
    class Watch {
    public:
        Watch(TqnInternetAction* Action, int32_t TimeOut) : FAction(Action) {
            if (TimeOut != static_cast<int32_t>(INFINITE))
                Instance().Add(*this, Clock::now() + std::chrono::milliseconds(TimeOut));
        }
        ~Watch() { Instance().Remove(*this); }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        // Whether the time-out came before the call ended; read once the watch is removed.
        bool Expired() {
            Instance().Remove(*this);
            return FExpired;
        }

    private:
        friend class TqnCallTimeOuts;
        TqnInternetAction* FAction;
        // Both guarded by the watch's lock: its thread sets them when the time-out comes.
        bool FWatched = false;
        bool FExpired = false;
        std::multimap<Clock::time_point, Watch*>::iterator FAt;
    };

    ~TqnCallTimeOuts() {
        {
            std::lock_guard<std::mutex> Guard(FLock);
            FQuit = true;
        }
        FWake.notify_one();
        if (FThread.joinable()) FThread.join();
    }

private:
    static TqnCallTimeOuts& Instance() {
        static TqnCallTimeOuts Watcher;
        return Watcher;
    }

    void Add(Watch& Call, Clock::time_point Deadline) {
        std::lock_guard<std::mutex> Guard(FLock);
        Call.FAt = FCalls.emplace(Deadline, &Call);
        Call.FWatched = true;
        if (!FRunning) {
            if (FThread.joinable()) FThread.join(); // it has ended, or is about to
            FRunning = true;
            FThread = std::thread(&TqnCallTimeOuts::Run, this);
        } else if (Deadline < FWakeAt) {
            FWake.notify_one();
        }
    }

    void Remove(Watch& Call) {
        std::lock_guard<std::mutex> Guard(FLock);
        if (!Call.FWatched) return;
        FCalls.erase(Call.FAt);
        Call.FWatched = false;
    }

    void Run() {
        std::unique_lock<std::mutex> Lock(FLock);
        while (!FQuit) {
            if (FCalls.empty()) {
                FWakeAt = Clock::time_point::max();
                if (!FWake.wait_for(Lock, std::chrono::seconds(1), [this] {
                        return FQuit || !FCalls.empty();
                    }))
                    break;
                continue;
            }
            auto First = FCalls.begin();
            if (Clock::now() < First->first) {
                FWakeAt = First->first;
                FWake.wait_until(Lock, FWakeAt);
                continue;
            }
            // Under the lock: the firing thread cannot leave the call, and so cannot destroy
            // the action, until the abort is done.
            Watch* Late = First->second;
            FCalls.erase(First);
            Late->FWatched = false;
            Late->FExpired = true;
            Late->FAction->Abort();
        }
        FRunning = false;
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::multimap<Clock::time_point, Watch*> FCalls;
    Clock::time_point FWakeAt = Clock::time_point::max();
    bool FQuit = false;
    bool FRunning = false; // the thread runs and has not yet decided to end
    std::thread FThread;
};

} // namespace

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
    if (FFireOnCallingThread) {
        FireHere(Action, TimeOut);
        return;
    }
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
        AfterFire(Action);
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

void TqnInternetConnection::AfterFire(TqnInternetAction* Action) {
    DoAfterFireAction(Action);
    // Child handles inherit the callback, so the session is the one place to set it.
    if (OnStatusCallback)
        if (auto* Session = dynamic_cast<TqnInternetOpenAction*>(Action))
            InternetSetStatusCallback(Session->ResourceHandle(), &StatusCallback);
}

void TqnInternetConnection::FireHere(TqnInternetAction* Action, int32_t TimeOut) {
    bool AbortFirst;
    {
        std::lock_guard<std::mutex> Guard(FEventsLock);
        FArmed = true;
        if (std::exchange(FCancelNext, false)) FCallCancelled = true;
        AbortFirst = FCallCancelled;
    }
    bool Cancelled = false;
    bool Expired = false;
    {
        TqnCallTimeOuts::Watch Watch(Action, TimeOut);
        // Aborted before it began: the call fails at once, as on the worker thread.
        if (AbortFirst) Action->Abort();
        try {
            Action->Execute();
        } catch (...) {
            // The action reports what it holds, as on the worker thread.
        }
        Expired = Watch.Expired();
    }
    {
        // Abort looks at the current action under this lock: once it is cleared here, nothing
        // touches the action any more and its owner may destroy it.
        std::lock_guard<std::mutex> Guard(FEventsLock);
        FCurrentAction = nullptr;
        Cancelled = std::exchange(FCallCancelled, false);
    }
    if (Expired) throw EqnTimeoutInternetError(SRequestTimeout, RequestTimeoutCode);
    if (!Cancelled) AfterFire(Action);
}

void TqnInternetConnection::Abort() {
    std::lock_guard<std::mutex> Guard(FEventsLock);
    if (FFireOnCallingThread) {
        if (!FArmed) return;
        if (TqnInternetAction* Current = FCurrentAction.load()) {
            FCallCancelled = true;
            Current->Abort();
        } else {
            FCancelNext = true;
        }
        return;
    }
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
    FArmed = false;
    FCancelNext = false;
    FFireEvent.reset();
    FCancelEvent.reset();
    FDoneEvent.reset();
    FQuitEvent.reset();
}

} // namespace qn
