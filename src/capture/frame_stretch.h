#pragma once
// Brings a capture back onto a clock a frame at a time: while steered, puts one frame in or takes
// one out every kSpan frames, each spread over its span by linear interpolation, so a clock that
// runs a little fast or slow against the monotonic one is followed without a click. One frame in
// kSpan is under a thousandth, far below any change of pitch a listener hears. Unsteered, frames
// pass as they are.
//
// Over one stretch the n-th frame out (n = 1 .. kSpan + direction) is the input at n times kSpan /
// (kSpan + direction), less one, counted from the stretch's first frame (so the first one out lies
// between the frame before the stretch and its first): the last one out is the last one in,
// exactly.
//
// Thread contract: one thread only (the capture's delivery queue). Allocates only when made.
#include <cstdint>
#include <memory>

#include "capture/frame_block.h"

namespace vesko::platform {

class FrameStretch {
public:
    static constexpr std::uint32_t kSpan = 1024;

    // `mostFrames`: how many frames a stretch takes in at a time (a longer run goes in pieces).
    explicit FrameStretch(std::uint32_t mostFrames);

    // From now on puts one frame in (+1) or takes one out (-1) every kSpan frames; 0: no more
    // after the one under way.
    void steer(int direction) { steer_ = direction > 0 ? 1 : direction < 0 ? -1 : 0; }
    int steering() const { return steer_; }
    // Other frames than the next ones went out since the last process(): zeros (`silence`), or
    // none where frames were cut. The stretch under way ends there, and so does the steering;
    // returns the frame it had put in (+1) or taken out (-1) by then, or 0.
    int interrupt(bool silence);

    using Block = FrameBlock;
    // Passes `frames` frames of both channels on to `out(Block)`, stretched as steered. Returns
    // the frames the stretches that completed here put in (positive) or took out (negative).
    template <typename Out>
    int process(const float* left, const float* right, std::uint32_t frames, Out&& out) {
        int done = 0;
        while (frames > 0) {
            if (direction_ == 0 && steer_ != 0) {
                direction_ = steer_;
                taken_ = given_ = 0;
            }
            if (direction_ == 0) {
                out(Block{left, right, frames});
                lastLeft_ = left[frames - 1];
                lastRight_ = right[frames - 1];
                return done;
            }
            std::uint32_t used = 0;
            const int direction = direction_;
            const Block block = stretch(left, right, frames, used);
            if (block.frames > 0) out(block);
            if (direction_ == 0) done += direction;
            left += used;
            right += used;
            frames -= used;
        }
        return done;
    }

private:
    // Stretches from the first of `frames` frames until the stretch under way completes or they
    // run out; `used` says how many it took.
    Block stretch(const float* left, const float* right, std::uint32_t frames, std::uint32_t& used);

    const std::uint32_t mostFrames_;
    int steer_ = 0;            // what the stretches from now on do
    int direction_ = 0;        // what the stretch under way does; 0: none under way
    std::uint32_t taken_ = 0;  // frames of the stretch in so far
    std::uint32_t given_ = 0;  // frames of the stretch out so far
    float lastLeft_ = 0, lastRight_ = 0;  // the frame in before the next one
    std::unique_ptr<float[]> left_, right_;
};

}  // namespace vesko::platform
