#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

namespace qn {

class TqnMessageQueue;
class TqnEvent;

// The wake-up of one thread waiting on several events at once: each event it waits on holds it
// and wakes it when set, so the waiting thread sleeps instead of looking at the events in turn.
class TqnEventWaiter {
public:
    void Wake();

private:
    friend int WaitForAnyEvent(std::span<TqnEvent* const> Events, int32_t TimeOut);
    std::mutex FMutex;
    std::condition_variable FCondition;
    bool FWoken = false;
};

// A lock that the thread holding it may take again.
class TqnCriticalSection {
public:
    void Enter() { FMutex.lock(); }
    void Leave() { FMutex.unlock(); }
    bool TryEnter() { return FMutex.try_lock(); }
    // For std::lock_guard and friends.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex FMutex;
};

constexpr int32_t INFINITE = -1;

// A signal between threads. An auto-reset event lets one waiter through per SetEvent; a manual
// one stays set until ResetEvent.
class TqnEvent {
public:
    explicit TqnEvent(bool ManualReset = false, bool InitialState = false)
        : FManualReset(ManualReset), FSignaled(InitialState) {}

    void SetEvent();
    void ResetEvent();
    // True when the event was set within the time-out (milliseconds, or INFINITE).
    bool WaitFor(int32_t TimeOut = INFINITE);
    // Takes the signal if it is there, without waiting.
    bool TryWait();

private:
    friend class TqnMessageQueue;
    friend int WaitForAnyEvent(std::span<TqnEvent* const> Events, int32_t TimeOut);
    void AddWaker(TqnMessageQueue* Queue);
    void RemoveWaker(TqnMessageQueue* Queue);
    void AddWaiter(TqnEventWaiter* Waiter);
    void RemoveWaiter(TqnEventWaiter* Waiter);

    std::mutex FMutex;
    std::condition_variable FCondition;
    bool FManualReset;
    bool FSignaled;
    std::vector<TqnMessageQueue*> FWakers; // queues waiting on this event while dispatching
    std::vector<TqnEventWaiter*> FWaiters; // threads waiting on this event among others
};

// Waits until one of the events is set (milliseconds, or INFINITE) and returns its index, or -1
// when the time-out passed first. When several are set, the first of them in the list is taken;
// an auto-reset event is consumed only when it is the one returned.
int WaitForAnyEvent(std::span<TqnEvent* const> Events, int32_t TimeOut = INFINITE);
inline int WaitForAnyEvent(std::initializer_list<TqnEvent*> Events, int32_t TimeOut = INFINITE) {
    return WaitForAnyEvent(std::span<TqnEvent* const>(Events.begin(), Events.size()), TimeOut);
}

} // namespace qn
