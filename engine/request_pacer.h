#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace qn {

// The turns of requests to one host that are to lie a gap apart (a grab's wait between
// requests, as wget --wait): each request takes the next turn, and learns how long to wait for
// it. Shared by every worker that asks that host.
class TqnRequestPacer {
public:
    explicit TqnRequestPacer(std::chrono::milliseconds Gap) : FGap(Gap) {}

    std::chrono::milliseconds Gap() const { return FGap; }
    // Takes the next turn; the milliseconds until it comes (0 for a request that may go now).
    int32_t TakeTurn();

private:
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds FGap;
    std::mutex FLock;
    Clock::time_point FNext{};
};

} // namespace qn
