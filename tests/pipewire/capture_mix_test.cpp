// The capture node's downmix: which input a position goes to, and that a mix of any layout is never
// louder than its loudest channel while plain stereo passes unchanged.
#include "platform/pipewire/capture_mix.h"

#include <cmath>
#include <map>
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

// One frame of a layout: each named channel at its level, the rest silent.
struct MixCase {
    const char* name;
    std::map<std::string, float> channels;
    float left, right;
};

TEST(CaptureMix, LayoutsMixWithoutGainOverTheLoudestChannel) {
    const MixCase cases[] = {
        {"mono sink", {{"MONO", 0.5f}}, 0.5f, 0.5f},
        {"stereo", {{"FL", 0.9f}, {"FR", -0.3f}}, 0.9f, -0.3f},
        // PipeWire's upmix of a mono stream into a 5.1 sink: four channels at full level.
        {"mono upmixed to 5.1", {{"FL", 0.5f}, {"FR", 0.5f}, {"FC", 0.5f}, {"LFE", 0.5f}}, 0.5f, 0.5f},
        {"stereo on 5.1", {{"FL", 0.9f}, {"FR", 0.9f}}, 0.9f, 0.9f},
        {"centre only", {{"FC", 0.8f}}, 0.8f * 0.7071f, 0.8f * 0.7071f},
        {"surround only", {{"RL", 0.4f}}, 0.4f * 0.7071f, 0.0f},
        {"unrelated loud 5.1", {{"FL", 0.9f}, {"FC", 0.9f}, {"SL", 0.9f}, {"FR", -0.2f}}, 0.9f, -0.2f + 0.9f * 0.7071f},
        {"opposite phases cancel", {{"FL", 0.5f}, {"FC", -0.5f}}, 0.5f - 0.5f * 0.7071f, -0.5f * 0.7071f},
    };
    for (const MixCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<float>> storage(kCaptureInputCount);
        const float* inputs[kCaptureInputCount] = {};
        float loudest = 0;
        for (const auto& [channel, level] : c.channels) {
            const std::uint8_t input = captureInputFor(channel);
            storage[input] = {level, level};  // two frames: the second must come out the same
            inputs[input] = storage[input].data();
            loudest = std::max(loudest, std::fabs(level));
        }
        float left[2], right[2];
        mixToStereo(inputs, 2, left, right);
        for (int frame = 0; frame < 2; ++frame) {
            EXPECT_NEAR(left[frame], c.left, 1e-5f);
            EXPECT_NEAR(right[frame], c.right, 1e-5f);
            EXPECT_LE(std::fabs(left[frame] + right[frame]) / 2, loudest + 1e-6f) << "the mono the core makes";
        }
    }
}

TEST(CaptureMix, NoInputsMeanSilence) {
    const float* inputs[kCaptureInputCount] = {};
    float left[3] = {1, 1, 1}, right[3] = {1, 1, 1};
    mixToStereo(inputs, 3, left, right);
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(left[frame] + right[frame], 0.0f);
}

}  // namespace
}  // namespace vesko::platform
