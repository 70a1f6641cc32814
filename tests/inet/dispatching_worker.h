#pragma once

#include "platform/message_queue.h"
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace qn::test {

// Runs Work on a thread of its own while this thread keeps dispatching its messages, so that
// events meant for this thread can run meanwhile.
inline void OnWorker(const std::function<void()>& Work, int32_t TimeOut = 30'000) {
    TqnEvent Done(true);
    std::thread Worker([&] {
        Work();
        Done.SetEvent();
    });
    EXPECT_TRUE(TqnMessageQueue::ForCurrentThread()->WaitDispatching(Done, TimeOut));
    Worker.join();
}

} // namespace qn::test
