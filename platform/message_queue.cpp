#include "platform/message_queue.h"

#include "platform/exception.h"

#include <algorithm>
#include <condition_variable>

namespace qn {

struct TqnMessageQueue::Message {
    std::function<void()> Call;
    bool Sent = false;
    bool Done = false;
    std::exception_ptr Error;
    // Its sender waits here (under the queue's mutex), so that a call done wakes its sender
    // only, not every thread that sent one.
    std::condition_variable Finished;
};

// Closes the thread's queue when the thread ends, so that senders stop waiting.
struct ThreadQueueHolder {
    std::shared_ptr<TqnMessageQueue> Queue;
    ~ThreadQueueHolder() {
        if (Queue) Queue->Close();
    }
};

namespace {
thread_local ThreadQueueHolder CurrentQueue;
} // namespace

void TqnEvent::SetEvent() {
    std::lock_guard<std::mutex> Guard(FMutex);
    FSignaled = true;
    if (FManualReset)
        FCondition.notify_all();
    else
        FCondition.notify_one();
    for (TqnMessageQueue* Queue : FWakers) Queue->Wake();
    for (TqnEventWaiter* Waiter : FWaiters) Waiter->Wake();
}

void TqnEvent::ResetEvent() {
    std::lock_guard<std::mutex> Guard(FMutex);
    FSignaled = false;
}

bool TqnEvent::TryWait() {
    std::lock_guard<std::mutex> Guard(FMutex);
    if (!FSignaled) return false;
    if (!FManualReset) FSignaled = false;
    return true;
}

bool TqnEvent::WaitFor(int32_t TimeOut) {
    std::unique_lock<std::mutex> Lock(FMutex);
    auto Ready = [this] { return FSignaled; };
    if (TimeOut < 0)
        FCondition.wait(Lock, Ready);
    else if (!FCondition.wait_for(Lock, std::chrono::milliseconds(TimeOut), Ready))
        return false;
    if (!FManualReset) FSignaled = false;
    return true;
}

void TqnEvent::AddWaker(TqnMessageQueue* Queue) {
    std::lock_guard<std::mutex> Guard(FMutex);
    FWakers.push_back(Queue);
}

void TqnEvent::RemoveWaker(TqnMessageQueue* Queue) {
    std::lock_guard<std::mutex> Guard(FMutex);
    FWakers.erase(std::remove(FWakers.begin(), FWakers.end(), Queue), FWakers.end());
}

void TqnEvent::AddWaiter(TqnEventWaiter* Waiter) {
    std::lock_guard<std::mutex> Guard(FMutex);
    FWaiters.push_back(Waiter);
}

void TqnEvent::RemoveWaiter(TqnEventWaiter* Waiter) {
    std::lock_guard<std::mutex> Guard(FMutex);
    FWaiters.erase(std::remove(FWaiters.begin(), FWaiters.end(), Waiter), FWaiters.end());
}

void TqnEventWaiter::Wake() {
    {
        std::lock_guard<std::mutex> Guard(FMutex);
        FWoken = true;
    }
    FCondition.notify_all();
}

int WaitForAnyEvent(std::span<TqnEvent* const> Events, int32_t TimeOut) {
    auto Deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, TimeOut));
    TqnEventWaiter Waiter;
    // Registered before the first look, so that a signal arriving after the look still wakes us.
    for (TqnEvent* Event : Events) Event->AddWaiter(&Waiter);
    struct Unregister {
        std::span<TqnEvent* const> Events;
        TqnEventWaiter* Waiter;
        ~Unregister() {
            for (TqnEvent* Event : Events) Event->RemoveWaiter(Waiter);
        }
    } Guard{Events, &Waiter};
    auto TakeFirst = [&]() -> int {
        for (size_t Index = 0; Index < Events.size(); ++Index)
            if (Events[Index]->TryWait()) return static_cast<int>(Index);
        return -1;
    };
    for (;;) {
        {
            std::lock_guard<std::mutex> Lock(Waiter.FMutex);
            Waiter.FWoken = false;
        }
        int Taken = TakeFirst();
        if (Taken >= 0) return Taken;
        std::unique_lock<std::mutex> Lock(Waiter.FMutex);
        auto Woken = [&] { return Waiter.FWoken; };
        if (TimeOut < 0) {
            Waiter.FCondition.wait(Lock, Woken);
        } else if (!Waiter.FCondition.wait_until(Lock, Deadline, Woken)) {
            Lock.unlock();
            return TakeFirst(); // a signal that came with the deadline still counts
        }
    }
}

TqnMessageQueue::TqnMessageQueue() : FOwner(std::this_thread::get_id()) {}

TqnMessageQueue::~TqnMessageQueue() {
    Close();
}

std::shared_ptr<TqnMessageQueue> TqnMessageQueue::ForCurrentThread() {
    if (!CurrentQueue.Queue) CurrentQueue.Queue.reset(new TqnMessageQueue());
    return CurrentQueue.Queue;
}

void TqnMessageQueue::Enqueue(std::shared_ptr<Message> Item) {
    std::function<void()> Hook;
    {
        std::lock_guard<std::mutex> Guard(FMutex);
        FMessages.push_back(std::move(Item));
        Hook = FWakeUpHook;
    }
    FCondition.notify_all();
    if (Hook) Hook();
}

void TqnMessageQueue::Send(const std::function<void()>& Call) {
    if (IsOwnerThread()) {
        Call();
        return;
    }
    auto Item = std::make_shared<Message>();
    Item->Call = Call;
    Item->Sent = true;
    {
        std::lock_guard<std::mutex> Guard(FMutex);
        if (FClosed) throw Exception("The thread that should run the call has ended");
    }
    Enqueue(Item);
    std::unique_lock<std::mutex> Lock(FMutex);
    Item->Finished.wait(Lock, [&] { return Item->Done || FClosed; });
    if (!Item->Done) throw Exception("The thread that should run the call has ended");
    if (Item->Error) std::rethrow_exception(Item->Error);
}

bool TqnMessageQueue::Post(std::function<void()> Call) {
    {
        std::lock_guard<std::mutex> Guard(FMutex);
        if (FClosed) return false;
    }
    auto Item = std::make_shared<Message>();
    Item->Call = std::move(Call);
    Enqueue(std::move(Item));
    return true;
}

bool TqnMessageQueue::RunOne() {
    std::shared_ptr<Message> Item;
    {
        std::lock_guard<std::mutex> Guard(FMutex);
        if (FMessages.empty()) return false;
        Item = std::move(FMessages.front());
        FMessages.pop_front();
    }
    if (!Item->Sent) {
        Item->Call(); // a posted call's exception is the owner thread's to handle
        return true;
    }
    try {
        Item->Call();
    } catch (...) {
        Item->Error = std::current_exception();
    }
    {
        // Let go of the message before the sender can see it done: the sender is then the last
        // one holding it, exception included.
        std::lock_guard<std::mutex> Guard(FMutex);
        Item->Done = true;
        Item->Finished.notify_one();
        Item.reset();
    }
    return true;
}

int TqnMessageQueue::ProcessMessages() {
    int Count = 0;
    // Only what is waiting now: a call that queues another does not keep us here for ever.
    size_t Waiting;
    {
        std::lock_guard<std::mutex> Guard(FMutex);
        Waiting = FMessages.size();
    }
    while (Waiting-- > 0 && RunOne()) ++Count;
    return Count;
}

void TqnMessageQueue::Wake() {
    {
        std::lock_guard<std::mutex> Guard(FMutex);
        FWoken = true;
    }
    FCondition.notify_all();
}

bool TqnMessageQueue::WaitDispatching(TqnEvent& Event, int32_t TimeOut) {
    auto Deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, TimeOut));
    Event.AddWaker(this);
    struct Unregister {
        TqnEvent& E;
        TqnMessageQueue* Q;
        ~Unregister() { E.RemoveWaker(Q); }
    } Guard{Event, this};
    for (;;) {
        ProcessMessages();
        if (Event.TryWait()) return true;
        std::unique_lock<std::mutex> Lock(FMutex);
        auto Ready = [this] { return FWoken || !FMessages.empty(); };
        if (TimeOut < 0) {
            FCondition.wait(Lock, Ready);
        } else if (!FCondition.wait_until(Lock, Deadline, Ready)) {
            Lock.unlock();
            return Event.TryWait();
        }
        FWoken = false;
    }
}

void TqnMessageQueue::RunMessageLoop() {
    for (;;) {
        ProcessMessages();
        std::unique_lock<std::mutex> Lock(FMutex);
        if (FQuit) {
            FQuit = false;
            return;
        }
        FCondition.wait(Lock, [this] { return FQuit || !FMessages.empty(); });
    }
}

void TqnMessageQueue::Quit() {
    {
        std::lock_guard<std::mutex> Guard(FMutex);
        FQuit = true;
    }
    FCondition.notify_all();
}

void TqnMessageQueue::SetWakeUpHook(std::function<void()> Hook) {
    std::lock_guard<std::mutex> Guard(FMutex);
    FWakeUpHook = std::move(Hook);
}

void TqnMessageQueue::Close() {
    {
        std::lock_guard<std::mutex> Guard(FMutex);
        if (FClosed) return;
        FClosed = true;
        // Nobody will run them: their senders are released. Only the owner thread closes its
        // queue, so no sent call is running elsewhere now.
        for (const std::shared_ptr<Message>& Item : FMessages) Item->Finished.notify_one();
        FMessages.clear();
    }
    FCondition.notify_all();
}

} // namespace qn
