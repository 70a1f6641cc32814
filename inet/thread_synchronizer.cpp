#include "inet/thread_synchronizer.h"

#include "platform/exception.h"

#include <algorithm>
#include <utility>

namespace qn {

TqnSynchronizerManager& TqnSynchronizerManager::Instance() {
    // Never destroyed: a worker that frees itself may still leave it while the process exits.
    static auto* Manager = new TqnSynchronizerManager;
    return *Manager;
}

TqnSyncInfo* TqnSynchronizerManager::FindRecord(std::thread::id Owner) {
    for (auto& Record : FRecords)
        if (Record->OwnerThreadId == Owner) return Record.get();
    return nullptr;
}

int TqnSynchronizerManager::RecordCount() {
    std::lock_guard<std::mutex> Guard(FLock);
    return static_cast<int>(FRecords.size());
}

void TqnSynchronizerManager::Register(TqnThreadSynchronizer* Synchronizer) {
    std::lock_guard<std::mutex> Guard(FLock);
    TqnSyncInfo* Record = FindRecord(Synchronizer->FOwnerThreadId);
    if (!Record) {
        FRecords.push_back(std::make_unique<TqnSyncInfo>());
        Record = FRecords.back().get();
        Record->OwnerThreadId = Synchronizer->FOwnerThreadId;
    }
    // Registration runs on the owner thread, so this is the owner's own queue.
    if (Record->UserCount == 0) Record->Window = TqnMessageQueue::ForCurrentThread();
    ++Record->UserCount;
}

void TqnSynchronizerManager::Release(TqnSyncInfo* Record) {
    if (--Record->UserCount > 0) return;
    FRecords.erase(std::find_if(FRecords.begin(), FRecords.end(),
                                [Record](const auto& R) { return R.get() == Record; }));
}

void TqnSynchronizerManager::Unregister(TqnThreadSynchronizer* Synchronizer) {
    std::lock_guard<std::mutex> Guard(FLock);
    TqnSyncInfo* Record = FindRecord(Synchronizer->FOwnerThreadId);
    if (!Record) return;
    // The count is lowered on the owner thread, in order with the calls already sent there.
    bool Posted = Record->Window->Post([this, Owner = Record->OwnerThreadId] {
        std::lock_guard<std::mutex> Inner(FLock);
        if (TqnSyncInfo* Current = FindRecord(Owner)) Release(Current);
    });
    // An owner thread that has ended processes nothing any more.
    if (!Posted) Release(Record);
}

void TqnSynchronizerManager::Run(TqnThreadSynchronizer* Synchronizer,
                                 const std::function<void()>& Call) {
    std::shared_ptr<TqnMessageQueue> Window;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        if (TqnSyncInfo* Record = FindRecord(Synchronizer->FOwnerThreadId)) Window = Record->Window;
    }
    if (!Window) throw Exception("The synchronizer's owner thread has no message queue");
    Window->Send(Call);
}

TqnThreadSynchronizer::TqnThreadSynchronizer() : FOwnerThreadId(std::this_thread::get_id()) {
    TqnSynchronizerManager::Instance().Register(this);
}

TqnThreadSynchronizer::~TqnThreadSynchronizer() {
    TqnSynchronizerManager::Instance().Unregister(this);
}

void TqnThreadSynchronizer::Synchronize(std::function<void()> Method) {
    std::exception_ptr Raised;
    TqnSynchronizerManager::Instance().Run(this, [&Method, &Raised] {
        try {
            Method();
        } catch (...) {
            Raised = std::current_exception(); // handed to the caller, not copied
        }
    });
    if (Raised) std::rethrow_exception(Raised);
}

} // namespace qn
