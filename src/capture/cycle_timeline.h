#pragma once
// Where each captured cycle belongs on the capture's timeline, so that every frame of wall-clock
// time is delivered exactly once: a cycle that comes later than the previous one ended is preceded
// by zeros for the frames in between (skipped cycles, cycles dropped for a slow reader, a server
// that was gone); a cycle that overlaps what was delivered already loses its overlapping frames.
//
// Within one clock (a PipeWire driver, a Core Audio aggregate device) and one rate, the clock's own
// sample position is the measure, so the audio stays whole. When the clock or the rate changes, or
// the position disagrees with the cycle's monotonic time by more than jitter can explain, the
// monotonic time is the measure instead.
//
// A clock's count can run ahead of its times or behind them for a while: PipeWire 0.3's null sinks
// report a new quantum a cycle before their timer keeps it, a whole cycle's worth each way, and a
// device's clock is not quite the monotonic one. The timeline keeps how far that has put the
// delivered frames ahead (or behind), and gives it back where the measure changes anyway, out of
// the zeros of the gap found there (or adding zeros). So the count never drifts off the monotonic
// clock across changes of clock. Within one clock the delivery brings it back a frame at a time
// (frame_stretch.h) and says so (stretched()).
//
// Thread contract: one thread only (the delivery queue). Allocates nothing.
#include <cstdint>

#include "platform/cycle_sink.h"

namespace vesko::platform {

class CycleTimeline {
public:
    // What to do with a cycle of `frames` frames: deliver `fill` zero frames first, then its frames
    // from `skip` on (skip == frames: none of it). Counts are in the cycle's frames.
    struct Placement {
        std::int64_t fill = 0;
        std::uint32_t skip = 0;
        // Of the fill, the frames that stand for audio that may have played: those of a gap
        // between the cycles' own times, when neither cycle beside it ran idle.
        std::int64_t lost = 0;
    };
    Placement place(const CycleStamp& stamp, std::uint32_t frames) noexcept;

    // Zero frames already delivered without a cycle (while no server was there), at `rate`: they
    // count against the gap the next cycle finds, whatever its rate.
    void filledWithoutCycles(std::int64_t frames, std::uint32_t rate) noexcept;
    // The monotonic time the timeline has reached: the end of the last cycle plus what was filled
    // since. Meaningless before the first cycle.
    std::int64_t endNsec() const noexcept { return nextNsec_ + filledNsec_; }
    bool started() const noexcept { return started_; }
    // How far the frames delivered reach past the cycles' times (negative: short of them).
    std::int64_t aheadNsec() const noexcept { return aheadNsec_; }
    // `frames` frames at `rate` more were delivered than the cycles held (negative: fewer).
    void stretched(std::int64_t frames, std::uint32_t rate) noexcept;

private:
    bool started_ = false;
    CycleStamp last_{};
    std::uint64_t nextPosition_ = 0;  // the frame after the last one delivered, in last_'s clock
    std::int64_t nextNsec_ = 0;       // ... and its monotonic time
    std::int64_t filledNsec_ = 0;     // the time zeros delivered since cover
    std::int64_t aheadNsec_ = 0;      // how far the frames delivered reach past the cycles' times
};

}  // namespace vesko::platform
