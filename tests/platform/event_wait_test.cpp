#include "platform/message_queue.h"
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace qn;

TEST(WaitForAnyEvent, TakesTheFirstSetEventAndLeavesTheOthersSet) {
    struct Case {
        const char* Name;
        bool ManualReset;
        std::array<bool, 3> Set;
        int Expected;
    };
    const Case Cases[] = {
        {"only the last", false, {false, false, true}, 2},
        {"the first of two", false, {false, true, true}, 1},
        {"all three", false, {true, true, true}, 0},
        {"manual ones", true, {false, true, true}, 1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::array<TqnEvent, 3> Events{TqnEvent(C.ManualReset), TqnEvent(C.ManualReset),
                                       TqnEvent(C.ManualReset)};
        for (size_t I = 0; I < 3; ++I)
            if (C.Set[I]) Events[I].SetEvent();
        EXPECT_EQ(WaitForAnyEvent({&Events[0], &Events[1], &Events[2]}, 0), C.Expected);
        for (size_t I = 0; I < 3; ++I) {
            // Only the returned auto-reset event is consumed; manual events stay set.
            bool StillSet = C.Set[I] && (C.ManualReset || static_cast<int>(I) != C.Expected);
            EXPECT_EQ(Events[I].TryWait(), StillSet) << "event " << I;
        }
    }
}

TEST(WaitForAnyEvent, TimesOutWithoutTakingAnything) {
    TqnEvent A, B;
    auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForAnyEvent({&A, &B}, 50), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(50));
    EXPECT_EQ(WaitForAnyEvent({&A, &B}, 0), -1);
    EXPECT_EQ(WaitForAnyEvent({}, 0), -1);
    // The waits left nothing behind in the events.
    A.SetEvent();
    EXPECT_TRUE(A.TryWait());
    EXPECT_FALSE(B.TryWait());
}

TEST(WaitForAnyEvent, WakesWhenAnotherThreadSetsOneOfTheEvents) {
    TqnEvent A, B, Started(true);
    std::thread Setter([&] {
        Started.WaitFor();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        B.SetEvent();
    });
    Started.SetEvent();
    EXPECT_EQ(WaitForAnyEvent({&A, &B}, INFINITE), 1);
    Setter.join();
    EXPECT_FALSE(B.TryWait());
    EXPECT_FALSE(A.TryWait());
}

// Two threads hand a token back and forth many times: a wake-up lost between looking at the
// events and going to sleep would leave one of them waiting until its time-out.
TEST(WaitForAnyEvent, NoWakeUpIsLostInAPingPong) {
    constexpr int Rounds = 5000;
    TqnEvent Ping, Pong, PingNoise, Quit(true);
    std::atomic<int> Failures{0};
    std::thread Other([&] {
        for (int I = 0; I < Rounds; ++I) {
            int Got = WaitForAnyEvent({&Quit, &PingNoise, &Ping}, 10'000);
            if (Got != 2) {
                ++Failures;
                return;
            }
            Pong.SetEvent();
        }
    });
    for (int I = 0; I < Rounds; ++I) {
        Ping.SetEvent();
        if (WaitForAnyEvent({&Pong}, 10'000) != 0) {
            ++Failures;
            break;
        }
    }
    Quit.SetEvent();
    Other.join();
    EXPECT_EQ(Failures.load(), 0);
}

// One set of an auto-reset event lets exactly one of several waiting threads through.
TEST(WaitForAnyEvent, OneSignalReleasesOneWaiter) {
    constexpr int Waiters = 4;
    TqnEvent Shared, Quit(true);
    std::atomic<int> Through{0};
    std::vector<std::thread> Threads;
    for (int I = 0; I < Waiters; ++I)
        Threads.emplace_back([&] {
            while (WaitForAnyEvent({&Quit, &Shared}, 10'000) == 1) ++Through;
        });
    for (int I = 0; I < 3; ++I) {
        Shared.SetEvent();
        // Wait until a waiter consumed it before signalling again, so no signal merges.
        auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Through.load() < I + 1 && std::chrono::steady_clock::now() < Deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Quit.SetEvent();
    for (auto& T : Threads) T.join();
    EXPECT_EQ(Through.load(), 3);
}

// A queue waiting on an event while dispatching and a thread waiting on the same event among
// others are both woken by it: the one wake-up list serves both kinds of waiters.
TEST(WaitForAnyEvent, SharesEventsWithADispatchingWait) {
    TqnEvent Manual(true), Other;
    std::atomic<int> Got{-2};
    std::thread Waiter([&] { Got = WaitForAnyEvent({&Other, &Manual}, 10'000); });
    std::thread Setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Manual.SetEvent();
    });
    EXPECT_TRUE(TqnMessageQueue::ForCurrentThread()->WaitDispatching(Manual, 10'000));
    Waiter.join();
    Setter.join();
    EXPECT_EQ(Got.load(), 1);
}
