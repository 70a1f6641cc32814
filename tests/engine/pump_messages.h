#pragma once

#include "platform/message_queue.h"

#include <chrono>
#include <thread>

namespace qn::test {

// Runs the owner thread's messages until Done or the time is up; false when the time ran out.
template <class Predicate> bool PumpUntil(Predicate Done, int Seconds = 30) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    auto Queue = TqnMessageQueue::ForCurrentThread();
    while (!Done()) {
        if (std::chrono::steady_clock::now() > Deadline) return false;
        Queue->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace qn::test
