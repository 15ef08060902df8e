#pragma once
// The capture node's inputs, one per speaker position, and their downmix to the two sides the
// capture carries. Pure code, no PipeWire calls.
//
// The matrix is PipeWire's own converter's, normalised as its channelmix.normalize does: a side's
// front channel at 1, the centre and each surround (side or rear) at -3 dB (0.7071), the rear
// centre at 0.5 and the LFE at 0.3536 to both sides; MONO at 1 to both when it is the only
// position, else as a centre. The layout is the set of positions that reach the capture node in a
// cycle (the tap feeds it only the positions some stream plays), each input counted as often as
// the positions it carries (positions without an input of their own share a catch-all), and when a
// side's coefficients sum to more than 1 over that layout, the whole matrix is divided by the
// larger side's sum. So the
// capture is a fixed linear function of what the sinks play, a constant gain per layout, and no
// content of any loudness reaches past full scale: no frame is ever limited on its own.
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
    float left;           // gains to each side, before the layout's normalisation
    float right;
};

inline constexpr float kMinus3dB = 0.70710678f;
inline constexpr float kLfeGain = 0.5f * kMinus3dB;

// Positions without a port of their own go to the catch-all of their side (AUX_LEFT, AUX_RIGHT)
// or the middle (AUX_MIDDLE). MONO's gains here are those it has beside other positions.
inline constexpr CaptureInput kCaptureInputs[] = {
    {"input_MONO", "MONO", kMinus3dB, kMinus3dB},
    {"input_FL", "FL", 1.0f, 0.0f},
    {"input_FR", "FR", 0.0f, 1.0f},
    {"input_FC", "FC", kMinus3dB, kMinus3dB},
    {"input_LFE", "LFE", kLfeGain, kLfeGain},
    {"input_SL", "SL", kMinus3dB, 0.0f},
    {"input_SR", "SR", 0.0f, kMinus3dB},
    {"input_RL", "RL", kMinus3dB, 0.0f},
    {"input_RR", "RR", 0.0f, kMinus3dB},
    {"input_RC", "RC", 0.5f, 0.5f},
    {"input_AUX_LEFT", "AUX0", kMinus3dB, 0.0f},
    {"input_AUX_RIGHT", "AUX1", 0.0f, kMinus3dB},
    {"input_AUX_MIDDLE", "AUX2", kMinus3dB, kMinus3dB},
};
inline constexpr std::size_t kCaptureInputCount = std::size(kCaptureInputs);

// The input a playback port of position `channel` ("FL", "MONO", "TFL", "AUX7", "") is linked to.
std::uint8_t captureInputFor(std::string_view channel);

// How many of a layout's positions each input (index of kCaptureInputs) carries; 0: not in it.
using InputPositions = std::uint8_t[kCaptureInputCount];

// The normalised matrix of the layout `positions`: each input's gain to each side. Inputs not in
// the layout get 0.
struct StereoGains {
    float left[kCaptureInputCount];
    float right[kCaptureInputCount];
};
StereoGains gainsFor(const InputPositions& positions) noexcept;

// One block: inputs[i] holds `frames` samples of kCaptureInputs[i], or is null (not in the layout).
// `positions` says how many positions each input carries (at least one where it has samples); null
// means one each.
void mixToStereo(const float* const* inputs, const InputPositions* positions, std::size_t frames, float* left,
                 float* right) noexcept;

}  // namespace vesko::platform
