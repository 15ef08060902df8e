#include "capture/cycle_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vesko::platform {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// The most the delivered frames may stay ahead of the monotonic clock across a change of measure:
// a cycle at PipeWire's largest quantum (8192 frames at 48 kHz is 171 ms).
constexpr std::int64_t kMostAheadNsec = 200'000'000;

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

void CycleTimeline::stretched(std::int64_t frames, std::uint32_t rate) noexcept { aheadNsec_ += nsecOf(frames, rate); }

CycleTimeline::Placement CycleTimeline::place(const CycleStamp& stamp, std::uint32_t frames) noexcept {
    Placement placement;
    std::int64_t gap = 0;
    if (started_ && stamp.rate != 0) {
        const std::int64_t elapsedNsec = stamp.nsec - nextNsec_;
        const std::int64_t byTime = framesIn(elapsedNsec, stamp.rate) - framesIn(filledNsec_, stamp.rate);
        bool byPosition = false;
        if (stamp.clockId == last_.clockId && stamp.rate == last_.rate && filledNsec_ == 0) {
            const std::int64_t positionGap =
                static_cast<std::int64_t>(stamp.position) - static_cast<std::int64_t>(nextPosition_);
            // Wakeup jitter is well under 50 ms; a larger disagreement is a clock that restarted.
            if (std::llabs(positionGap - byTime) < stamp.rate / 20) {
                byPosition = true;
                gap = positionGap;
                aheadNsec_ += nsecOf(positionGap, stamp.rate) - elapsedNsec;
            }
        }
        if (!byPosition) {
            // Behind: zeros now. Ahead: out of this gap's zeros, and at most kMostAheadNsec carried on
            // to the next change of measure; past that, this cycle's first frames are skipped.
            const std::int64_t ahead = framesIn(aheadNsec_, stamp.rate);
            std::int64_t repaid = ahead <= 0 ? ahead : std::min(ahead, std::max<std::int64_t>(byTime, 0));
            repaid += std::max<std::int64_t>(ahead - repaid - framesIn(kMostAheadNsec, stamp.rate), 0);
            aheadNsec_ -= nsecOf(repaid, stamp.rate);
            gap = byTime - repaid;
        }
        if (gap > 0) placement.fill = gap;
        // What a gap between the cycles' own times holds may have played; zeros that only give
        // back what the count ran behind stand for nothing.
        if (gap > 0 && !stamp.idle && !last_.idle)
            placement.lost = byPosition ? gap : std::min(gap, std::max<std::int64_t>(byTime, 0));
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
