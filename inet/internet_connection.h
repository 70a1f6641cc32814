#pragma once

#include "inet/internet_action.h"
#include "inet/thread_synchronizer.h"
#include "platform/component.h"
#include "platform/sync.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qn {

class TqnInternetConnection;

using TqnActionEvent =
    std::function<void(TqnInternetConnection* Sender, TqnInternetAction* Action)>;
using TqnStatusCallbackEvent = std::function<void(
    TqnInternetConnection* Sender, TqnInternetAction* Action, int32_t AInternetStatus,
    void* AStatusInformation, int32_t AStatusInformationLength)>;

// Runs the calls of its actions, one at a time, on a worker thread of its own while the firing
// thread waits for the call, a cancel or a time-out; a cancel or time-out closes the session the
// call runs under, which ends the call. Events run on the thread that created the connection,
// which must therefore keep processing its messages while actions are fired elsewhere.
//
// With FireOnCallingThread the calls run on the firing thread itself, which costs no thread and
// no hand-over per call; the time-out is then kept by a watch shared by all connections, which
// closes the session of a call that outlives it, and a cancel closes the session at once.
class TqnInternetConnection : public TqnComponent {
public:
    explicit TqnInternetConnection(TqnComponent* Owner = nullptr);
    // Closes the connection: every action still registered is destroyed.
    ~TqnInternetConnection() override;

    // The first registered action of class T or of a class derived from it; none while the
    // connection is being destroyed.
    template <class T> T* FindAction() const {
        if (FDestroying) return nullptr;
        std::lock_guard<TqnCriticalSection> Guard(FActionsLock);
        for (TqnInternetAction* Action : FActions)
            if (T* Found = dynamic_cast<T*>(Action)) return Found;
        return nullptr;
    }
    // The first registered action of class T for which Accept is true.
    template <class T, class Predicate> T* FindAction(Predicate Accept) const {
        if (FDestroying) return nullptr;
        std::lock_guard<TqnCriticalSection> Guard(FActionsLock);
        for (TqnInternetAction* Action : FActions)
            if (T* Found = dynamic_cast<T*>(Action); Found && Accept(*Found)) return Found;
        return nullptr;
    }
    int ActionCount() const;
    // The action being fired, or none.
    TqnInternetAction* CurrentAction() const { return FCurrentAction.load(); }
    // True once destruction has begun.
    bool Destroying() const { return FDestroying; }

    // Runs the action's call on the worker thread; see TqnInternetAction::Fire.
    void FireAction(TqnInternetAction* Action, int32_t TimeOut);
    // Off by default. Set only while no action is being fired.
    bool FireOnCallingThread() const { return FFireOnCallingThread; }
    void SetFireOnCallingThread(bool Value) { FFireOnCallingThread = Value; }
    // Cancels the action being fired, or the next one when none is; nothing before the first
    // FireAction or after Close.
    void Abort();
    // Aborts, destroys every registered action and ends the worker thread; the next FireAction
    // starts a new one.
    void Close();

    TqnActionEvent OnActionAdded;
    TqnActionEvent OnActionRemoved;
    TqnActionEvent OnBeforeFireAction;
    TqnActionEvent OnAfterFireAction;
    TqnStatusCallbackEvent OnStatusCallback;

protected:
    virtual void DoActionAdded(TqnInternetAction* Action);
    virtual void DoActionRemoved(TqnInternetAction* Action);
    virtual void DoBeforeFireAction(TqnInternetAction* Action);
    virtual void DoAfterFireAction(TqnInternetAction* Action);
    virtual void DoStatusCallback(TqnInternetAction* Action, int32_t InternetStatus,
                                  void* StatusInformation, int32_t StatusInformationLength);

private:
    friend class TqnInternetAction;
    void AddAction(TqnInternetAction* Action);
    // Without the event when RaiseEvent is false: an action whose creation failed was never
    // announced.
    void RemoveAction(TqnInternetAction* Action, bool RaiseEvent);
    // Tells the registered actions other than Closer and the current one that Handle is closed.
    void NotifyHandleClosed(TqnInternetAction* Closer, HINTERNET Handle);
    // Runs Call on the creating thread.
    void Raise(const std::function<void()>& Call);
    // Takes FFireLock.
    void LockFiring();
    void WorkerLoop(TqnEvent* Fire, TqnEvent* Quit, TqnEvent* Done);
    // FireAction's call on the firing thread (see FireOnCallingThread).
    void FireHere(TqnInternetAction* Action, int32_t TimeOut);
    // The events of a call that ended within its time-out and was not cancelled.
    void AfterFire(TqnInternetAction* Action);
    static void StatusCallback(HINTERNET Handle, uintptr_t Context, uint32_t InternetStatus,
                               void* StatusInformation, uint32_t StatusInformationLength);

    // The registered actions in order of registration. Close destroys those still registered,
    // as an owner destroys its components; an action destroyed earlier has left the list.
    mutable TqnCriticalSection FActionsLock;
    std::vector<TqnInternetAction*> FActions;

    // Guards the four events and the thread while they are made, signalled and given up.
    std::mutex FEventsLock;
    std::unique_ptr<TqnEvent> FFireEvent;
    std::unique_ptr<TqnEvent> FCancelEvent;
    std::unique_ptr<TqnEvent> FDoneEvent;
    std::unique_ptr<TqnEvent> FQuitEvent;
    std::thread FWorkerThread;

    std::atomic<TqnInternetAction*> FCurrentAction{nullptr};
    // One action at a time: firing threads queue here, and Close waits here for the one in
    // progress before it destroys the actions and the events.
    std::mutex FFireLock;
    TqnEvent FIdle{true, true}; // set while no FireAction holds FFireLock
    std::atomic<bool> FDestroying{false};
    // On the calling thread (guarded by FEventsLock): whether a call was fired since the last
    // Close, a cancel that came while no call ran (it ends the next one), and a cancel of the
    // call in progress.
    bool FFireOnCallingThread = false;
    bool FArmed = false;
    bool FCancelNext = false;
    bool FCallCancelled = false;

    std::unique_ptr<TqnThreadSynchronizer> FSynchronizer;
};

} // namespace qn
