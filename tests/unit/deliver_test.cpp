#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "support/buffer_list.h"
#include "support/captured_writes.h"
#include "tap/system_tap.h"

namespace vesko {
namespace {

using testing::BufferList;
using testing::BufferShape;
using testing::CapturedWrites;
using testing::floatsOf;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<std::uint32_t> bitsOf(const std::vector<float>& values) {
    std::vector<std::uint32_t> bits;
    for (float v : values) bits.push_back(std::bit_cast<std::uint32_t>(v));
    return bits;
}

BufferShape data(std::vector<float> samples) { return {std::move(samples), std::nullopt}; }
BufferShape sized(std::vector<float> samples, std::uint32_t byteSize) { return {std::move(samples), byteSize}; }
BufferShape null(std::uint32_t byteSize = 8) { return {std::nullopt, byteSize}; }

struct DeliverCase {
    const char* name;
    std::vector<BufferShape> buffers;
    std::int64_t channels;
    bool interleaved;
    std::vector<float> expected;  // compared bit for bit
};

class Deliver : public ::testing::TestWithParam<DeliverCase> {};

TEST_P(Deliver, WritesExactlyTheExpectedSamples) {
    const DeliverCase& c = GetParam();
    CapturedWrites writes;
    SystemTap tap({});
    BufferList list(c.buffers);
    tap.deliver(list.list(), c.channels, c.interleaved);
    EXPECT_EQ(writes.bytes(1).size(), c.expected.size() * 4);
    EXPECT_EQ(bitsOf(floatsOf(writes.bytes(1))), bitsOf(c.expected));
    EXPECT_LE(writes.addresses().size(), 1u) << "one write per callback at most";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Deliver,
    ::testing::Values(
        DeliverCase{"NoBuffers", {}, 2, true, {}},
        DeliverCase{"FirstBufferNullSecondHoldsData", {null(), data({1, 2})}, 2, false, {}},
        DeliverCase{"FirstBufferNullInterleaved", {null(), data({1, 2})}, 1, true, {}},
        DeliverCase{"InterleavedStereoMeans", {data({0.5f, -0.25f, 1.0f, 1.0f})}, 2, true, {0.125f, 1.0f}},
        DeliverCase{"InterleavedPartialFrameDropped", {sized({1, 3, 100, 7}, 12)}, 2, true, {2}},
        DeliverCase{"InterleavedLessThanOneFrame", {sized({1, 3}, 4)}, 2, true, {}},
        DeliverCase{"InterleavedMonoDirectRoundsDown", {sized({1.5f, -2, 9}, 10)}, 1, true, {1.5f, -2}},
        DeliverCase{"InterleavedIgnoresSecondBuffer", {data({1, 3}), data({100, 100})}, 2, true, {2}},
        DeliverCase{"InterleavedSumsFromLowestChannel", {data({1e8f, 1, -1e8f})}, 3, true, {0}},
        DeliverCase{"InterleavedTrueDivisionBySix", {data({1, 0, 0, 0, 0, 0})}, 6, true, {1.0f / 6.0f}},
        DeliverCase{"InterleavedSevenChannels", {data({7, 7, 7, 7, 7, 7, 0})}, 7, true, {6}},
        DeliverCase{"InterleavedNegativeZeroBecomesZero", {data({-0.0f, -0.0f})}, 2, true, {0.0f}},
        DeliverCase{"InterleavedLoudValuesUnclipped", {data({4, 2, -8, -8})}, 2, true, {3, -8}},
        DeliverCase{"InterleavedChannelsFromFormatNotBuffer", {BufferShape{std::vector<float>{2, 4}, std::nullopt, 7}}, 2, true, {3}},
        DeliverCase{"NonInterleavedOneBufferDirect", {sized({0.5f, 0.25f, 9}, 10)}, 2, false, {0.5f, 0.25f}},
        DeliverCase{"NonInterleavedOneBufferKeepsNaN", {data({kNaN, 5})}, 1, false, {kNaN, 5}},
        DeliverCase{"NonInterleavedNullBufferCountsAsSilence", {data({0.5f, 1}), null(), data({0.25f, 0.5f})}, 2, false, {0.25f, 0.5f}},
        DeliverCase{"NonInterleavedLessThanOneSample", {sized({1}, 3), sized({1}, 3)}, 2, false, {}},
        DeliverCase{"NonInterleavedSumsInListOrder", {data({1e8f}), data({1}), data({-1e8f})}, 3, false, {0}},
        DeliverCase{"NonInterleavedChannelsPlayNoPart", {data({1, 2}), data({3, 4})}, 6, false, {2, 3}},
        DeliverCase{"NonInterleavedShorterLaterBufferAddsWhatItHolds", {data({1, 2, 3, 4}), data({1, 1})}, 2, false, {1, 1.5f, 1.5f, 2}},
        DeliverCase{"NonInterleavedLaterBufferOfOddSize", {data({2, 2}), sized({2, 2}, 7)}, 2, false, {2, 1}},
        DeliverCase{"NonInterleavedLongerLaterBufferReadOnlyFrames", {data({2}), data({4, 100})}, 2, false, {3}},
        DeliverCase{"NonInterleavedNegativeZeros", {data({-0.0f}), data({-0.0f})}, 2, false, {0.0f}}),
    [](const auto& info) { return info.param.name; });

TEST(DeliverScratch, GrowsToTheFrameCountAndNeverShrinks) {
    CapturedWrites writes;
    SystemTap tap({});
    std::vector<float> big(2048, 1.0f), small(1024, 3.0f);
    tap.deliver(BufferList({data(big)}).list(), 2, true);  // 1024 frames
    EXPECT_EQ(tap.scratch.size(), 1024u);
    writes.clear();
    tap.deliver(BufferList({data(small)}).list(), 2, true);  // 512 frames
    EXPECT_EQ(tap.scratch.size(), 1024u);
    EXPECT_EQ(writes.bytes(1).size(), 2048u);
    EXPECT_EQ(floatsOf(writes.bytes(1)), std::vector<float>(512, 3.0f));
    EXPECT_EQ(tap.scratch[600], 1.0f) << "stale samples past the frame count stay as they were";
}

TEST(DeliverScratch, LessThanOneFrameLeavesScratchAlone) {
    CapturedWrites writes;
    SystemTap tap({});
    tap.deliver(BufferList({data({5, 7})}).list(), 2, true);
    tap.deliver(BufferList({sized({1, 1}, 4)}).list(), 2, true);
    tap.deliver(BufferList({sized({1}, 3), sized({1}, 3)}).list(), 2, false);
    EXPECT_EQ(tap.scratch, std::vector<float>{6});
}

TEST(DeliverDirect, WritesTheCallersMemoryWithoutCopyOrScratch) {
    CapturedWrites writes;
    SystemTap tap({});
    BufferList interleavedMono({data({1, 2, 3})});
    tap.deliver(interleavedMono.list(), 1, true);
    BufferList oneBuffer({data({4, 5})});
    tap.deliver(oneBuffer.list(), 2, false);
    ASSERT_EQ(writes.addresses().size(), 2u);
    EXPECT_EQ(writes.addresses()[0], interleavedMono.data(0));
    EXPECT_EQ(writes.addresses()[1], oneBuffer.data(0));
    EXPECT_TRUE(tap.scratch.empty());
}

// The plain definition, step by step, to hold the fast paths to.
std::vector<float> reference(const std::vector<std::vector<float>>& buffers, std::int64_t channels, bool interleaved) {
    std::vector<float> out;
    if (interleaved) {
        const std::size_t frames = buffers[0].size() / std::size_t(channels);
        for (std::size_t f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (std::int64_t k = 0; k < channels; ++k) sum = sum + buffers[0][f * std::size_t(channels) + std::size_t(k)];
            out.push_back(channels == 1 ? buffers[0][f] : sum / static_cast<float>(channels));
        }
    } else {
        const std::size_t frames = buffers[0].size();
        out.assign(frames, 0.0f);
        if (buffers.size() == 1) return buffers[0];
        for (const auto& b : buffers)
            for (std::size_t i = 0; i < frames; ++i) out[i] = out[i] + b[i];
        for (float& v : out) v = v / static_cast<float>(buffers.size());
    }
    return out;
}

TEST(DeliverRandom, MatchesThePlainDefinitionBitForBit) {
    std::mt19937 random(20261216);
    std::uniform_real_distribution<float> sample(-2.0f, 2.0f);
    CapturedWrites writes;
    SystemTap tap({});
    for (int round = 0; round < 400; ++round) {
        const bool interleaved = round % 2 == 0;
        const std::int64_t channels = 1 + round % 9;
        const std::size_t frames = random() % 700;
        const std::size_t bufferCount = interleaved ? 1 : 1 + random() % 8;
        std::vector<std::vector<float>> buffers(bufferCount);
        std::vector<BufferShape> shapes;
        for (auto& b : buffers) {
            b.resize(interleaved ? frames * std::size_t(channels) : frames);
            for (float& v : b) v = sample(random);
            shapes.push_back(data(b));
        }
        writes.clear();
        tap.deliver(BufferList(shapes).list(), channels, interleaved);
        ASSERT_EQ(bitsOf(floatsOf(writes.bytes(1))), bitsOf(reference(buffers, channels, interleaved)))
            << "round " << round << " channels " << channels << " frames " << frames << " buffers " << bufferCount;
    }
}

}  // namespace
}  // namespace vesko
