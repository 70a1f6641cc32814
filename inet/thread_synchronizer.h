#pragma once

#include "platform/message_queue.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qn {

class TqnThreadSynchronizer;

// The record of one owning thread: its message queue and how many synchronizers use it.
class TqnSyncInfo {
public:
    std::thread::id OwnerThreadId;
    std::shared_ptr<TqnMessageQueue> Window; // null once the last user has gone
    int UserCount = 0;
};

// Keeps one record per owning thread. One per process.
class TqnSynchronizerManager {
public:
    static TqnSynchronizerManager& Instance();

    void Register(TqnThreadSynchronizer* Synchronizer);
    void Unregister(TqnThreadSynchronizer* Synchronizer);
    // Runs Call on the synchronizer's owner thread and waits for it.
    void Run(TqnThreadSynchronizer* Synchronizer, const std::function<void()>& Call);

    // How many owning threads have a record now.
    int RecordCount();

private:
    TqnSyncInfo* FindRecord(std::thread::id Owner);
    void Release(TqnSyncInfo* Record);

    std::mutex FLock;
    std::vector<std::unique_ptr<TqnSyncInfo>> FRecords;
};

// Runs calls of worker threads on the thread that created the synchronizer, one at a time,
// and hands back to the worker any exception they raised. The owner thread must keep
// processing its messages while workers synchronize.
class TqnThreadSynchronizer {
public:
    TqnThreadSynchronizer();
    // May run on any thread.
    ~TqnThreadSynchronizer();
    TqnThreadSynchronizer(const TqnThreadSynchronizer&) = delete;
    TqnThreadSynchronizer& operator=(const TqnThreadSynchronizer&) = delete;

    std::thread::id OwnerThreadId() const { return FOwnerThreadId; }

    // Returns once Method has run on the owner thread (at once when called there); raises the
    // exception Method raised, the same object. Each call keeps its method and exception to
    // itself, so several threads may synchronize through one synchronizer at once.
    void Synchronize(std::function<void()> Method);

private:
    friend class TqnSynchronizerManager;

    const std::thread::id FOwnerThreadId;
};

} // namespace qn
