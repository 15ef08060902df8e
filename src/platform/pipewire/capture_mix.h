#pragma once
// The capture node's inputs, one per speaker position, and their downmix to the two sides the
// capture carries. Pure code, no PipeWire calls.
//
// The matrix is the usual one (PipeWire's own converter's levels): a side's front channel at full
// level, centre and surrounds at -3 dB, LFE and the rear centre at -6 dB to each side, MONO at full
// level to both. Summed as they are, coherent channels add gain: PipeWire plays a mono stream into a
// 5.1 sink as FL, FR, FC and LFE all at full level, which the matrix would take to 2.2 times (+6.8
// dB). A matrix normalised by its row sums would instead take plain stereo on a 5.1 sink 7 dB low.
// So the matrix stays as it is and each output frame is limited to the magnitude of the loudest
// input in that frame: never louder than the loudest channel of the sink's monitor, and exact for
// channels that carry the same signal (the limit is then a constant gain, no distortion). Only
// unrelated loud content in several channels at once is bent, and only in the frames where it
// would exceed the loudest channel.
//
// Thread contract: the table is constant; mixToStereo runs on PipeWire's real-time data thread and
// allocates, locks and logs nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesko::platform {

struct CaptureInput {
    const char* port;     // the input port's name on the capture node
    const char* channel;  // its audio.channel
    float left;           // gains to each side
    float right;
};

// Positions without a port of their own go to the catch-all of their side (AUX_LEFT, AUX_RIGHT)
// or the middle (AUX_MIDDLE).
inline constexpr CaptureInput kCaptureInputs[] = {
    {"input_MONO", "MONO", 1.0f, 1.0f},        {"input_FL", "FL", 1.0f, 0.0f},
    {"input_FR", "FR", 0.0f, 1.0f},            {"input_FC", "FC", 0.7071f, 0.7071f},
    {"input_LFE", "LFE", 0.5f, 0.5f},          {"input_SL", "SL", 0.7071f, 0.0f},
    {"input_SR", "SR", 0.0f, 0.7071f},         {"input_RL", "RL", 0.7071f, 0.0f},
    {"input_RR", "RR", 0.0f, 0.7071f},         {"input_RC", "RC", 0.5f, 0.5f},
    {"input_AUX_LEFT", "AUX0", 0.7071f, 0.0f}, {"input_AUX_RIGHT", "AUX1", 0.0f, 0.7071f},
    {"input_AUX_MIDDLE", "AUX2", 0.7071f, 0.7071f},
};
inline constexpr std::size_t kCaptureInputCount = std::size(kCaptureInputs);

// The input a playback port of position `channel` ("FL", "MONO", "TFL", "AUX7", "") is linked to.
std::uint8_t captureInputFor(std::string_view channel);

// One block: inputs[i] holds `frames` samples of kCaptureInputs[i], or is null (silence).
void mixToStereo(const float* const* inputs, std::size_t frames, float* left, float* right) noexcept;

}  // namespace vesko::platform
