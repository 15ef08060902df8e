/*
 * Runs both channels through one two-channel speexdsp resampler, made on the first rate that
 * differs from the output's and kept while idle. An inputRate_ of 0 marks idle, and step then
 * reports no frames used, which ends convert's loop.
 */
#include "capture/rate_converter.h"

#include <algorithm>

#include <speex/speex_resampler.h>

namespace vesko::platform {

namespace {
// Between speexdsp's "desktop" (5) and "VoIP" (3) settings and its best (10): clean for speech and
// music at a few percent of a core while converting.
constexpr int kQuality = 7;
}  // namespace

RateConverter::RateConverter(std::uint32_t outputRate)
    : outputRate_(outputRate), left_(new float[kBlockFrames]()),
      right_(new float[kBlockFrames]()),
      zeros_(new float[kBlockFrames]()) {}

RateConverter::~RateConverter() {
    if (state_) speex_resampler_destroy(state_);
}

bool RateConverter::setInputRate(std::uint32_t rate) {
    if (rate == inputRate_) return inputRate_ != 0;
    // Equal rates need no conversion, so false here means idle, not failure.
    if (rate == 0 || rate == outputRate_) {
        reset();
        return false;
    }
    if (!state_) {
        int error = RESAMPLER_ERR_SUCCESS;
        state_ = speex_resampler_init(2, rate, outputRate_, kQuality, &error);
        if (!state_ || error != RESAMPLER_ERR_SUCCESS) {
            if (state_) speex_resampler_destroy(state_);
            state_ = nullptr;
            inputRate_ = 0;
            return false;
        }
    } else if (speex_resampler_set_rate(state_, rate, outputRate_) != RESAMPLER_ERR_SUCCESS) {
        reset();
        return false;
    }
    inputRate_ = rate;
    return true;
}

void RateConverter::reset() {
    // Clears the filter but keeps the resampler, so the next setInputRate only has to retune it.
    if (state_) speex_resampler_reset_mem(state_);
    inputRate_ = 0;
}

RateConverter::Block RateConverter::step(const float* left, const float* right, std::uint32_t& used) {
    if (!state_ || inputRate_ == 0) {
        used = 0;
        return {left_.get(), right_.get(), 0};
    }
    // zeros_ holds kBlockFrames frames; a longer run is finished by convert's next rounds.
    if (!left || !right) used = std::min(used, kBlockFrames);
    if (!left) left = zeros_.get();
    if (!right) right = zeros_.get();
    // Both channels consume and produce alike: they share the resampler's position.
    spx_uint32_t inLeft = used, outLeft = kBlockFrames;
    speex_resampler_process_float(state_, 0, left, &inLeft, left_.get(), &outLeft);
    spx_uint32_t inRight = used, outRight = kBlockFrames;
    speex_resampler_process_float(state_, 1, right, &inRight, right_.get(), &outRight);
    // Input is left over when the output block fills first: from 96000 to 48000, 10000 frames
    // offered, about 8192 are taken for 4096 out, and convert offers the rest again.
    used = inLeft;
    return {left_.get(), right_.get(), outLeft};
}

}  // namespace vesko::platform
