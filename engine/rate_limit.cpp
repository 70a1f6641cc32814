#include "engine/rate_limit.h"

#include <algorithm>
#include <cmath>

namespace qn {

TqnRateLimit::TqnRateLimit(int64_t BytesPerSecond)
    : FRate(std::max<int64_t>(BytesPerSecond, 1)),
      FCapacity(std::max(static_cast<double>(FRate) / 10, 1.0)), FBudget(FCapacity),
      FFilledAt(Clock::now()) {}

void TqnRateLimit::Fill(Clock::time_point Now) {
    const double Seconds = std::chrono::duration<double>(Now - FFilledAt).count();
    FBudget = std::min(FCapacity, FBudget + Seconds * static_cast<double>(FRate));
    FFilledAt = Now;
}

int64_t TqnRateLimit::Take(int64_t Wanted, int32_t& Wait) {
    std::lock_guard<std::mutex> Guard(FLock);
    Fill(Clock::now());
    // A read is worth making for an eighth of the budget's size at least, or what is wanted: a
    // slow rate is not spent a byte at a time.
    const double Least =
        std::min(static_cast<double>(std::max<int64_t>(Wanted, 1)), std::max(FCapacity / 8, 1.0));
    if (FBudget < Least) {
        Wait = static_cast<int32_t>(std::clamp(
            std::ceil((Least - FBudget) * 1000 / static_cast<double>(FRate)), 1.0, 1000.0));
        return 0;
    }
    const auto Granted =
        static_cast<int64_t>(std::min(static_cast<double>(Wanted), std::floor(FBudget)));
    FBudget -= static_cast<double>(Granted);
    Wait = 0;
    return Granted;
}

void TqnRateLimit::GiveBack(int64_t Unused) {
    if (Unused <= 0) return;
    std::lock_guard<std::mutex> Guard(FLock);
    FBudget = std::min(FCapacity, FBudget + static_cast<double>(Unused));
}

} // namespace qn
