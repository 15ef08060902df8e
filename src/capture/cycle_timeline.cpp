#include "capture/cycle_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vesko::platform {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::int64_t framesIn(std::int64_t nsec, std::uint32_t rate) {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(nsec) * rate / kNsPerSecond));
}

std::int64_t nsecOf(std::int64_t frames, std::uint32_t rate) {
    return rate ? static_cast<std::int64_t>(static_cast<double>(frames) * kNsPerSecond / rate) : 0;
}

}  // namespace

void CycleTimeline::filledWithoutCycles(std::int64_t frames, std::uint32_t rate) noexcept {
    filledNsec_ += nsecOf(frames, rate);
}

CycleTimeline::Placement CycleTimeline::place(const CycleStamp& stamp, std::uint32_t frames) noexcept {
    Placement placement;
    std::int64_t gap = 0;
    if (started_ && stamp.rate != 0) {
        const std::int64_t byTime = framesIn(stamp.nsec - nextNsec_, stamp.rate);
        gap = byTime;
        if (stamp.clockId == last_.clockId && stamp.rate == last_.rate && filledNsec_ == 0) {
            const std::int64_t byPosition =
                static_cast<std::int64_t>(stamp.position) - static_cast<std::int64_t>(nextPosition_);
            // Wakeup jitter is well under 50 ms; a larger disagreement is a clock that restarted.
            if (std::llabs(byPosition - byTime) < stamp.rate / 20) gap = byPosition;
        }
        gap -= framesIn(filledNsec_, stamp.rate);
        if (gap > 0) placement.fill = gap;
        placement.lost = gap > 0 && !stamp.idle && !last_.idle;
        if (gap < 0) placement.skip = static_cast<std::uint32_t>(std::min<std::int64_t>(-gap, frames));
    }
    // The timeline now ends at the cycle's end, or further on when the whole cycle overlapped.
    const std::int64_t reach = std::max<std::int64_t>(frames, -gap);
    nextPosition_ = stamp.position + static_cast<std::uint64_t>(reach);
    nextNsec_ = stamp.nsec + nsecOf(reach, stamp.rate);
    last_ = stamp;
    started_ = true;
    filledNsec_ = 0;
    return placement;
}

}  // namespace vesko::platform
