// The rate converter: frames out are frames in times the ratio, across blocks and zeros (a retune
// costs under a millisecond), and a tone keeps its pitch and level at the capture's rate.
#include "capture/rate_converter.h"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace vesko::platform {
namespace {

constexpr std::uint32_t kOut = 48000;

std::vector<float> tone(double frequency, std::uint32_t rate, std::size_t frames) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = float(0.5 * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    return samples;
}

// The amplitude of one frequency in `samples` (one bin of a DFT over the whole span).
double amplitude(const std::vector<float>& samples, std::uint32_t rate, double frequency) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2 * std::numbers::pi * frequency * double(i) / rate;
        re += samples[i] * std::cos(phase);
        im += samples[i] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / double(samples.size());
}

struct Converted {
    std::vector<float> left, right;
};

// Feeds `frames` of each channel in cycles of `cycle` frames.
void feed(RateConverter& converter, const float* left, const float* right, std::size_t frames, Converted& out,
          std::size_t cycle = 1024) {
    for (std::size_t at = 0; at < frames; at += cycle) {
        const auto n = static_cast<std::uint32_t>(std::min(cycle, frames - at));
        converter.convert(left ? left + at : nullptr, right ? right + at : nullptr, n,
                          [&](const RateConverter::Block& block) {
                              out.left.insert(out.left.end(), block.left, block.left + block.frames);
                              out.right.insert(out.right.end(), block.right, block.right + block.frames);
                          });
    }
}

class RateConverterFrom : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RateConverterFrom, KeepsCountPitchAndLevel) {
    const std::uint32_t rate = GetParam();
    RateConverter converter(kOut);
    ASSERT_TRUE(converter.setInputRate(rate));
    const std::size_t frames = 2 * rate;
    const std::vector<float> left = tone(1000, rate, frames), right = tone(3000, rate, frames);
    Converted out;
    // Uneven cycles, one larger than a block of output.
    feed(converter, left.data(), right.data(), frames, out, rate == 192000 ? 8192 : 1000);
    ASSERT_EQ(out.left.size(), out.right.size());
    EXPECT_NEAR(double(out.left.size()), double(frames) * kOut / rate, 2);
    // Past the filter's start, each channel carries its own tone at its own pitch, at its level.
    const std::vector<float> steadyLeft(out.left.begin() + kOut / 10, out.left.end());
    const std::vector<float> steadyRight(out.right.begin() + kOut / 10, out.right.end());
    EXPECT_NEAR(amplitude(steadyLeft, kOut, 1000), 0.5, 0.01);
    EXPECT_NEAR(amplitude(steadyRight, kOut, 3000), 0.5, 0.01);
    EXPECT_LT(amplitude(steadyLeft, kOut, 3000), 0.005);
    // The tone as it would read had the frames been passed on unconverted.
    EXPECT_LT(amplitude(steadyLeft, kOut, 1000.0 * kOut / rate), 0.01);
}

INSTANTIATE_TEST_SUITE_P(GraphRates, RateConverterFrom, ::testing::Values(32000u, 44100u, 96000u, 192000u));

TEST(RateConverter, RetunesAndZerosKeepTheCount) {
    RateConverter converter(kOut);
    Converted out;
    double expected = 0;
    ASSERT_TRUE(converter.setInputRate(44100));
    const std::vector<float> at44 = tone(440, 44100, 44100);
    feed(converter, at44.data(), at44.data(), at44.size(), out);
    expected += 48000;
    // Retuned in flight, then zeros (a gap filled at the graph's rate).
    ASSERT_TRUE(converter.setInputRate(96000));
    const std::vector<float> at96 = tone(440, 96000, 48000);
    feed(converter, at96.data(), at96.data(), at96.size(), out);
    feed(converter, nullptr, nullptr, 96000, out);
    expected += 24000 + 48000;
    // A retune loses what the filter held, under a millisecond.
    EXPECT_NEAR(double(out.left.size()), expected, kOut / 1000);
    for (std::size_t i = out.left.size() - 24000; i < out.left.size(); ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
}

TEST(RateConverter, IdleAtTheCaptureRate) {
    RateConverter converter(kOut);
    EXPECT_FALSE(converter.setInputRate(kOut));
    EXPECT_FALSE(converter.setInputRate(0));
    EXPECT_EQ(converter.inputRate(), 0u);
    Converted out;
    const std::vector<float> samples = tone(440, kOut, 4800);
    feed(converter, samples.data(), samples.data(), samples.size(), out);
    EXPECT_TRUE(out.left.empty());
    // Converting, then back: idle again.
    ASSERT_TRUE(converter.setInputRate(96000));
    converter.reset();
    EXPECT_EQ(converter.inputRate(), 0u);
}

}  // namespace
}  // namespace vesko::platform
