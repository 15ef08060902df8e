#pragma once
// Converts the two channels of the capture from the audio system's current rate to the rate the
// capture announced, for as long as the two differ (speexdsp's resampler: made for streaming, it allocates
// only when the rates are set and keeps its fractional position across calls, so the frame count
// out is the count in times the ratio, with no drift).
//
// Thread contract: one thread only (the capture's delivery queue). convert() allocates nothing;
// setInputRate() allocates when the pair of rates changes.
#include <cstdint>
#include <memory>

#include "capture/frame_block.h"

struct SpeexResamplerState_;

namespace vesko::platform {

class RateConverter {
public:
    explicit RateConverter(std::uint32_t outputRate);
    ~RateConverter();
    RateConverter(const RateConverter&) = delete;
    RateConverter& operator=(const RateConverter&) = delete;

    // The rate being converted from; 0 while idle.
    std::uint32_t inputRate() const { return inputRate_; }
    // Converts from `rate` from now on, carrying on from what came before when it was converting
    // already (a retune may lose what the filter held, under a millisecond). False when the
    // resampler could not be made (it stays idle).
    bool setInputRate(std::uint32_t rate);
    // Back to idle. What the filter still holds (a millisecond or so) is dropped, so the frames out
    // stay the frames in times the ratio.
    void reset();

    // Output in blocks of at most kBlockFrames per channel, valid until the next call.
    static constexpr std::uint32_t kBlockFrames = 4096;
    using Block = FrameBlock;
    // Converts `frames` frames of each channel (null channels: zeros), calling `out(Block)` for
    // each block of converted frames.
    template <typename Out>
    void convert(const float* left, const float* right, std::uint32_t frames, Out&& out) {
        while (frames > 0) {
            std::uint32_t used = frames;
            const Block block = step(left, right, used);
            if (block.frames > 0) out(block);
            if (used == 0) return;  // idle: nothing is converted
            if (left) left += used;
            if (right) right += used;
            frames -= used;
        }
    }

private:
    // Converts up to `used` frames, as many as fit a block; `used` becomes how many it consumed.
    Block step(const float* left, const float* right, std::uint32_t& used);

    const std::uint32_t outputRate_;
    std::uint32_t inputRate_ = 0;
    SpeexResamplerState_* state_ = nullptr;
    std::unique_ptr<float[]> left_;
    std::unique_ptr<float[]> right_;
    std::unique_ptr<float[]> zeros_;  // the input of a null channel
};

}  // namespace vesko::platform
