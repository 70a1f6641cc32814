#include "inet/thread_synchronizer.h"
#include "tests/inet/dispatching_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace qn;
using qn::test::OnWorker;

namespace {

// Remembers where it was made, to tell the object itself from a copy.
struct WorkerFailure : std::runtime_error {
    static inline const WorkerFailure* Made = nullptr;
    explicit WorkerFailure(const char* Text) : std::runtime_error(Text) { Made = this; }
    WorkerFailure(const WorkerFailure& Other) : std::runtime_error(Other) {}
};

} // namespace

TEST(ThreadSynchronizer, RunsOnTheOwnerAndHandsBackTheSameException) {
    TqnThreadSynchronizer Synchronizer;
    std::thread::id RanOn;
    const WorkerFailure* Caught = nullptr;
    OnWorker([&] {
        Synchronizer.Synchronize([&] { RanOn = std::this_thread::get_id(); });
        try {
            Synchronizer.Synchronize([] { throw WorkerFailure("failed on the owner"); });
        } catch (const WorkerFailure& E) {
            Caught = &E;
            EXPECT_STREQ(E.what(), "failed on the owner");
        }
    });
    EXPECT_EQ(RanOn, std::this_thread::get_id());
    EXPECT_NE(Caught, nullptr);
    EXPECT_EQ(Caught, WorkerFailure::Made); // handed over, not copied
    // The owner goes on normally afterwards.
    int After = 0;
    Synchronizer.Synchronize([&] { After = 1; }); // on the owner: at once
    EXPECT_EQ(After, 1);
}

// Workers sharing one synchronizer (a connection shared by a control's items) each get their
// own method run and their own exception back, however their calls interleave.
TEST(ThreadSynchronizer, WorkersSharingOneSynchronizerKeepTheirCallsApart) {
    TqnThreadSynchronizer Synchronizer;
    constexpr int Workers = 4, Calls = 200;
    std::vector<int> Runs(Workers, 0); // touched on the owner thread only
    std::atomic<int> WrongExceptions{0};
    OnWorker([&] {
        std::vector<std::thread> Threads;
        for (int W = 0; W < Workers; ++W)
            Threads.emplace_back([&, W] {
                for (int C = 0; C < Calls; ++C) {
                    try {
                        Synchronizer.Synchronize([&, W, C] {
                            ++Runs[W];
                            if (C % 2) throw std::runtime_error(std::to_string(W));
                        });
                        if (C % 2) ++WrongExceptions;
                    } catch (const std::runtime_error& E) {
                        if (E.what() != std::to_string(W) || C % 2 == 0) ++WrongExceptions;
                    }
                }
            });
        for (std::thread& T : Threads) T.join();
    });
    EXPECT_EQ(Runs, std::vector<int>(Workers, Calls));
    EXPECT_EQ(WrongExceptions.load(), 0);
}

TEST(ThreadSynchronizer, OneRecordPerThreadReleasedOnTheOwner) {
    TqnMessageQueue::ForCurrentThread()->ProcessMessages(); // releases left by earlier tests
    int Before = TqnSynchronizerManager::Instance().RecordCount();
    auto A = std::make_unique<TqnThreadSynchronizer>();
    auto B = std::make_unique<TqnThreadSynchronizer>();
    EXPECT_EQ(TqnSynchronizerManager::Instance().RecordCount(), Before + 1);
    // Destroyed on another thread: the record stays until the owner processes the releases.
    std::thread([&] {
        A.reset();
        B.reset();
    }).join();
    EXPECT_EQ(TqnSynchronizerManager::Instance().RecordCount(), Before + 1);
    TqnMessageQueue::ForCurrentThread()->ProcessMessages();
    EXPECT_EQ(TqnSynchronizerManager::Instance().RecordCount(), Before);

    // A new synchronizer afterwards gets a new record that works.
    TqnThreadSynchronizer Again;
    EXPECT_EQ(TqnSynchronizerManager::Instance().RecordCount(), Before + 1);
    int Value = 0;
    OnWorker([&] { Again.Synchronize([&] { Value = 5; }); });
    EXPECT_EQ(Value, 5);
}

TEST(ThreadSynchronizer, OwnersOnTwoThreadsKeepTheirOwnRecords) {
    TqnThreadSynchronizer Here;
    std::thread::id RanOn;
    TqnEvent Ready, Finish;
    std::unique_ptr<TqnThreadSynchronizer> There;
    std::thread OtherOwner([&] {
        There = std::make_unique<TqnThreadSynchronizer>();
        Ready.SetEvent();
        TqnMessageQueue::ForCurrentThread()->WaitDispatching(Finish, 10'000);
        There.reset();
        TqnMessageQueue::ForCurrentThread()->ProcessMessages();
    });
    Ready.WaitFor();
    OnWorker([&] { There->Synchronize([&] { RanOn = std::this_thread::get_id(); }); });
    EXPECT_EQ(RanOn, There->OwnerThreadId());
    Finish.SetEvent();
    OtherOwner.join();
}
