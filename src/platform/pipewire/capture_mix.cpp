#include "platform/pipewire/capture_mix.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vesko::platform {

namespace {

constexpr std::string_view kLeftPositions[] = {"FLC", "RLC", "TFL", "TRL", "TSL", "FLW",
                                               "FLH", "TFLC", "LLFE", "BLC"};
constexpr std::string_view kRightPositions[] = {"FRC", "RRC", "TFR", "TRR", "TSR", "FRW",
                                                "FRH", "TFRC", "RLFE", "BRC"};

std::uint8_t indexOf(std::string_view port) {
    for (std::size_t i = 0; i < kCaptureInputCount; ++i)
        if (kCaptureInputs[i].port == port) return static_cast<std::uint8_t>(i);
    return 0;
}

}  // namespace

std::uint8_t captureInputFor(std::string_view channel) {
    for (std::size_t i = 0; i < kCaptureInputCount; ++i)
        if (!std::string_view(kCaptureInputs[i].channel).starts_with("AUX") && kCaptureInputs[i].channel == channel)
            return static_cast<std::uint8_t>(i);
    if (std::find(std::begin(kLeftPositions), std::end(kLeftPositions), channel) != std::end(kLeftPositions))
        return indexOf("input_AUX_LEFT");
    if (std::find(std::begin(kRightPositions), std::end(kRightPositions), channel) != std::end(kRightPositions))
        return indexOf("input_AUX_RIGHT");
    return indexOf("input_AUX_MIDDLE");
}

void mixToStereo(const float* const* inputs, std::size_t frames, float* left, float* right) noexcept {
    for (std::size_t frame = 0; frame < frames; ++frame) {
        float l = 0, r = 0, loudest = 0;
        for (std::size_t i = 0; i < kCaptureInputCount; ++i) {
            if (!inputs[i]) continue;
            const float sample = inputs[i][frame];
            l += kCaptureInputs[i].left * sample;
            r += kCaptureInputs[i].right * sample;
            loudest = std::max(loudest, std::fabs(sample));
        }
        // Never louder than the loudest channel (see the header).
        if (std::fabs(l) > loudest) l = std::copysign(loudest, l);
        if (std::fabs(r) > loudest) r = std::copysign(loudest, r);
        left[frame] = l;
        right[frame] = r;
    }
}

}  // namespace vesko::platform
