#include "engine/request_pacer.h"

#include <algorithm>
#include <limits>

namespace qn {

int32_t TqnRequestPacer::TakeTurn() {
    std::lock_guard<std::mutex> Hold(FLock);
    const Clock::time_point Now = Clock::now();
    const Clock::time_point Turn = std::max(Now, FNext);
    FNext = Turn + FGap;
    const auto Wait = std::chrono::duration_cast<std::chrono::milliseconds>(Turn - Now).count();
    return static_cast<int32_t>(std::min<int64_t>(Wait, std::numeric_limits<int32_t>::max()));
}

} // namespace qn
