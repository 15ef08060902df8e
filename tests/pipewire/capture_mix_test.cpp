// The capture node's downmix: which input a position goes to, each layout's matrix, and that no
// layout's mix can pass full scale.
#include "platform/pipewire/capture_mix.h"

#include <algorithm>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vesko::platform {
namespace {

std::string portFor(const char* channel) { return kCaptureInputs[captureInputFor(channel)].port; }

TEST(CaptureMix, EachPositionGoesToItsOwnInputOrItsSidesCatchAll) {
    const std::map<std::string, std::string> cases = {
        {"MONO", "input_MONO"}, {"FL", "input_FL"},       {"FR", "input_FR"},         {"FC", "input_FC"},
        {"LFE", "input_LFE"},   {"SL", "input_SL"},       {"RR", "input_RR"},         {"TFL", "input_AUX_LEFT"},
        {"FRC", "input_AUX_RIGHT"}, {"TC", "input_AUX_MIDDLE"}, {"AUX0", "input_AUX_MIDDLE"}, {"", "input_AUX_MIDDLE"},
    };
    for (const auto& [channel, port] : cases) EXPECT_EQ(portFor(channel.c_str()), port) << channel;
}

// A layout and the matrix it is documented to mix with: each position's gains to the two sides.
struct LayoutCase {
    const char* name;
    std::vector<std::pair<std::string, std::pair<float, float>>> gains;
};

// PipeWire's coefficients (1 front, 0.7071 centre and surrounds, 0.5 rear centre, 0.3536 LFE)
// divided by the larger side's sum where that is over 1.
TEST(CaptureMix, EachLayoutMixesWithItsNormalisedMatrix) {
    const LayoutCase cases[] = {
        {"mono", {{"MONO", {1, 1}}}},
        {"stereo", {{"FL", {1, 0}}, {"FR", {0, 1}}}},
        {"2.1", {{"FL", {0.73880f, 0}}, {"FR", {0, 0.73880f}}, {"LFE", {0.26120f, 0.26120f}}}},
        {"quad", {{"FL", {0.58579f, 0}}, {"FR", {0, 0.58579f}}, {"RL", {0.41421f, 0}}, {"RR", {0, 0.41421f}}}},
        {"5.1",
         {{"FL", {0.36130f, 0}}, {"FR", {0, 0.36130f}}, {"FC", {0.25548f, 0.25548f}}, {"LFE", {0.12774f, 0.12774f}},
          {"SL", {0.25548f, 0}}, {"SR", {0, 0.25548f}}}},
        {"5.1 with rear channels",
         {{"FL", {0.36130f, 0}}, {"FR", {0, 0.36130f}}, {"FC", {0.25548f, 0.25548f}}, {"LFE", {0.12774f, 0.12774f}},
          {"RL", {0.25548f, 0}}, {"RR", {0, 0.25548f}}}},
        {"7.1",
         {{"FL", {0.28778f, 0}}, {"FR", {0, 0.28778f}}, {"FC", {0.20349f, 0.20349f}}, {"LFE", {0.10175f, 0.10175f}},
          {"RL", {0.20349f, 0}}, {"RR", {0, 0.20349f}}, {"SL", {0.20349f, 0}}, {"SR", {0, 0.20349f}}}},
        // Beside other positions, MONO is a centre.
        {"mono and stereo sinks at once",
         {{"MONO", {0.41421f, 0.41421f}}, {"FL", {0.58579f, 0}}, {"FR", {0, 0.58579f}}}},
        {"only a rear centre", {{"RC", {0.5f, 0.5f}}}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Frame k carries a unit impulse on the layout's k-th position alone: it comes out as that
        // position's gains.
        const std::size_t frames = c.gains.size();
        std::vector<std::vector<float>> storage(kCaptureInputCount);
        const float* inputs[kCaptureInputCount] = {};
        for (std::size_t k = 0; k < frames; ++k) {
            const std::uint8_t input = captureInputFor(c.gains[k].first);
            storage[input].assign(frames, 0.0f);
            storage[input][k] = 1.0f;
            inputs[input] = storage[input].data();
        }
        std::vector<float> left(frames), right(frames);
        mixToStereo(inputs, nullptr, frames, left.data(), right.data());
        for (std::size_t k = 0; k < frames; ++k) {
            EXPECT_NEAR(left[k], c.gains[k].second.first, 1e-5f) << c.gains[k].first;
            EXPECT_NEAR(right[k], c.gains[k].second.second, 1e-5f) << c.gains[k].first;
        }
    }
}

// The bound that makes a linear mix safe: with every position of a layout at full scale in the
// sign of its gain, neither side passes 1. Every set of inputs is a layout some sinks can make, and
// an input may carry several positions (a catch-all's).
TEST(CaptureMix, NoLayoutReachesPastFullScale) {
    for (unsigned mask = 1; mask < (1u << kCaptureInputCount); ++mask) {
        for (std::uint8_t shared : {1, 3}) {
            InputPositions positions;
            for (std::size_t i = 0; i < kCaptureInputCount; ++i)
                positions[i] = (mask >> i) & 1 ? static_cast<std::uint8_t>(i % 2 ? shared : 1) : 0;
            const StereoGains gains = gainsFor(positions);
            float left = 0, right = 0;
            for (std::size_t i = 0; i < kCaptureInputCount; ++i) {
                EXPECT_GE(gains.left[i], 0.0f);
                EXPECT_GE(gains.right[i], 0.0f);
                if (!positions[i]) {
                    EXPECT_EQ(gains.left[i] + gains.right[i], 0.0f) << "mask " << mask;
                }
                left += gains.left[i] * positions[i];
                right += gains.right[i] * positions[i];
            }
            ASSERT_LE(std::max(left, right), 1.0f + 1e-6f) << "mask " << mask << ", shared " << int(shared);
        }
    }
}

// A 7.1.4 sink: its four top positions have no inputs of their own and share the catch-alls, two
// to a side, each counted in the normalisation (3.4749 + 2 x 0.7071 per side).
TEST(CaptureMix, PositionsSharingACatchAllEachCountInTheBound) {
    InputPositions positions = {};
    for (const char* channel : {"FL", "FR", "FC", "LFE", "RL", "RR", "SL", "SR"}) positions[captureInputFor(channel)] = 1;
    positions[captureInputFor("TFL")] = 2;  // TFL, TRL
    positions[captureInputFor("TFR")] = 2;  // TFR, TRR
    const StereoGains gains = gainsFor(positions);
    EXPECT_NEAR(gains.left[captureInputFor("FL")], 1 / 4.88909f, 1e-5f);
    EXPECT_NEAR(gains.left[captureInputFor("TFL")], 0.70711f / 4.88909f, 1e-5f);
    EXPECT_NEAR(gains.right[captureInputFor("TRR")], 0.70711f / 4.88909f, 1e-5f);
    EXPECT_EQ(gains.right[captureInputFor("TRL")], 0.0f);

    // The same in the mix: null positions count one each, so the sharing must be passed on.
    std::vector<float> ones(1, 1.0f);
    const float* inputs[kCaptureInputCount] = {};
    for (std::size_t i = 0; i < kCaptureInputCount; ++i)
        if (positions[i]) inputs[i] = ones.data();
    float left = 0, right = 0;
    mixToStereo(inputs, &positions, 1, &left, &right);
    EXPECT_NEAR(left, (3.47487f + 0.70711f) / 4.88909f, 1e-5f) << "the catch-all's one signal, at its gain";
}

// Channels with unrelated content, where a per-frame limit would clip: the mix is the matrix
// applied sample by sample, however loud, with no frame bent on its own.
TEST(CaptureMix, UnrelatedLoudChannelsMixLinearly) {
    const float fl[] = {1.0f, -1.0f, 0.5f}, fc[] = {1.0f, 1.0f, -0.25f}, sl[] = {1.0f, 0.0f, 1.0f};
    const float fr[] = {-1.0f, 0.2f, 0.0f}, lfe[] = {1.0f, -1.0f, 0.0f}, sr[] = {0.0f, 0.0f, -1.0f};
    const float* inputs[kCaptureInputCount] = {};
    inputs[captureInputFor("FL")] = fl, inputs[captureInputFor("FR")] = fr, inputs[captureInputFor("FC")] = fc;
    inputs[captureInputFor("LFE")] = lfe, inputs[captureInputFor("SL")] = sl, inputs[captureInputFor("SR")] = sr;
    float left[3], right[3];
    mixToStereo(inputs, nullptr, 3, left, right);
    for (int f = 0; f < 3; ++f) {
        const float centre = 0.25548f * fc[f] + 0.12774f * lfe[f];
        EXPECT_NEAR(left[f], 0.36130f * fl[f] + centre + 0.25548f * sl[f], 1e-5f) << f;
        EXPECT_NEAR(right[f], 0.36130f * fr[f] + centre + 0.25548f * sr[f], 1e-5f) << f;
    }
    EXPECT_NEAR(left[0], 1.0f, 1e-5f) << "every left input at full scale is exactly full scale";
}

TEST(CaptureMix, NoInputsMeanSilence) {
    const float* inputs[kCaptureInputCount] = {};
    float left[3] = {1, 1, 1}, right[3] = {1, 1, 1};
    mixToStereo(inputs, nullptr, 3, left, right);
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(left[frame] + right[frame], 0.0f);
}

}  // namespace
}  // namespace vesko::platform
