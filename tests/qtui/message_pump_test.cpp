#include "platform/message_queue.h"
#include "qtui/message_pump.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace qn;

namespace {

// Calls sent from other threads run on this one, inside Qt's own event loop, in the order each
// thread sent them; a sender waits for its call and gets its exception back.
TEST(QtMessagePump, RunsSentAndPostedCallsInQtsEventLoop) {
    TqnQtMessagePump Pump;
    auto Queue = TqnMessageQueue::ForCurrentThread();
    const auto Gui = std::this_thread::get_id();
    constexpr int Threads = 4, Calls = 200;
    std::vector<std::vector<int>> Seen(Threads);
    std::atomic<int> Wrong{0}, Done{0}, Errors{0};
    std::vector<std::thread> Workers;
    for (int T = 0; T < Threads; ++T)
        Workers.emplace_back([&, T] {
            for (int I = 0; I < Calls; ++I) {
                const auto Call = [&, T, I] {
                    if (std::this_thread::get_id() != Gui) ++Wrong;
                    Seen[T].push_back(I);
                };
                if (I % 2)
                    Queue->Post(Call);
                else
                    Queue->Send(Call);
            }
            try {
                Queue->Send([] { throw std::runtime_error("from the GUI thread"); });
            } catch (const std::runtime_error&) {
                ++Errors;
            }
            ++Done;
        });
    // Only Qt's loop runs here; nothing calls ProcessMessages.
    QEventLoop Loop;
    QTimer Check;
    QObject::connect(&Check, &QTimer::timeout, &Loop, [&] {
        if (Done == Threads) Loop.quit();
    });
    Check.start(5);
    QTimer::singleShot(30000, &Loop, &QEventLoop::quit);
    Loop.exec();
    for (std::thread& Worker : Workers) Worker.join();
    QCoreApplication::processEvents(); // posted calls still on their way
    EXPECT_EQ(Done, Threads);
    EXPECT_EQ(Wrong, 0);
    EXPECT_EQ(Errors, Threads);
    for (int T = 0; T < Threads; ++T) {
        ASSERT_EQ(Seen[T].size(), static_cast<size_t>(Calls));
        for (int I = 0; I < Calls; ++I) ASSERT_EQ(Seen[T][I], I);
    }
}

// A pump that goes while another thread is posting leaves nothing behind: the calls wait in the
// queue for the next pump, and the thread never touches the pump that went.
TEST(QtMessagePump, OutlivedByPostingThreads) {
    auto Queue = TqnMessageQueue::ForCurrentThread();
    constexpr int Posts = 5000;
    std::atomic<bool> Finished{false};
    std::atomic<int> Ran{0};
    std::thread Poster([&] {
        for (int I = 0; I < Posts; ++I) Queue->Post([&] { ++Ran; });
        Finished = true;
    });
    // Pumps come and go while the calls arrive.
    while (!Finished) {
        auto Pump = std::make_unique<TqnQtMessagePump>();
        QCoreApplication::processEvents();
    }
    Poster.join();
    {
        // The next pump runs what was left waiting.
        TqnQtMessagePump Pump;
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(Ran, Posts);
    EXPECT_EQ(Queue->ProcessMessages(), 0);
}

} // namespace
