#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace qn {

// A budget of bytes per second shared by every worker of a control (a token bucket): each read
// takes what the budget holds, up to what it wants, and a worker whose read found nothing left
// waits before asking again. The budget fills at the rate and holds at most a tenth of a
// second's worth, so that a pause does not buy a burst.
class TqnRateLimit {
public:
    explicit TqnRateLimit(int64_t BytesPerSecond);

    int64_t BytesPerSecond() const { return FRate; }
    // Up to Wanted bytes that may be read now; 0, with the milliseconds to wait before asking
    // again in Wait, when the budget holds too little.
    int64_t Take(int64_t Wanted, int32_t& Wait);
    // Bytes taken and not read: back into the budget.
    void GiveBack(int64_t Unused);

private:
    using Clock = std::chrono::steady_clock;
    void Fill(Clock::time_point Now);

    const int64_t FRate;
    const double FCapacity;
    std::mutex FLock;
    double FBudget;
    Clock::time_point FFilledAt;
};

} // namespace qn
