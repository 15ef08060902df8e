#include "platform/pipewire/capture_mix.h"

#include <algorithm>
#include <iterator>

namespace vesko::platform {

namespace {

constexpr std::string_view kLeftPositions[] = {"FLC", "RLC", "TFL", "TRL", "TSL", "FLW",
                                               "FLH", "TFLC", "LLFE", "BLC"};
constexpr std::string_view kRightPositions[] = {"FRC", "RRC", "TFR", "TRR", "TSR", "FRW",
                                                "FRH", "TFRC", "RLFE", "BRC"};

constexpr std::size_t kMonoInput = 0;
static_assert(std::string_view(kCaptureInputs[kMonoInput].channel) == "MONO");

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

StereoGains gainsFor(const InputPositions& positions) noexcept {
    StereoGains gains{};
    unsigned total = 0;
    for (std::size_t i = 0; i < kCaptureInputCount; ++i) total += positions[i];
    float leftSum = 0, rightSum = 0;
    for (std::size_t i = 0; i < kCaptureInputCount; ++i) {
        if (!positions[i]) continue;
        // A mono sink's one channel is all there is: it goes to both sides whole.
        const bool alone = total == 1 && i == kMonoInput;
        gains.left[i] = alone ? 1.0f : kCaptureInputs[i].left;
        gains.right[i] = alone ? 1.0f : kCaptureInputs[i].right;
        // Each position an input carries can be at full scale at once.
        leftSum += gains.left[i] * positions[i];
        rightSum += gains.right[i] * positions[i];
    }
    // One factor for the whole matrix, as PipeWire's normalisation: the sides keep their balance.
    const float sum = std::max(leftSum, rightSum);
    if (sum > 1.0f)
        for (std::size_t i = 0; i < kCaptureInputCount; ++i) {
            gains.left[i] /= sum;
            gains.right[i] /= sum;
        }
    return gains;
}

void mixToStereo(const float* const* inputs, const InputPositions* positions, std::size_t frames, float* left,
                 float* right) noexcept {
    InputPositions layout;
    for (std::size_t i = 0; i < kCaptureInputCount; ++i) {
        const std::uint8_t carried = positions ? (*positions)[i] : 1;
        layout[i] = inputs[i] ? std::max<std::uint8_t>(carried, 1) : 0;
    }
    const StereoGains gains = gainsFor(layout);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        float l = 0, r = 0;
        for (std::size_t i = 0; i < kCaptureInputCount; ++i) {
            if (!inputs[i]) continue;
            l += gains.left[i] * inputs[i][frame];
            r += gains.right[i] * inputs[i][frame];
        }
        left[frame] = l;
        right[frame] = r;
    }
}

}  // namespace vesko::platform
