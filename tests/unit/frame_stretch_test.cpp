// Putting a frame into the capture or taking one out, spread over a span: whatever pieces the
// frames come in, the frames around the stretch pass untouched and the ones in it lie on the line
// between their neighbours.
#include "capture/frame_stretch.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesko::platform {
namespace {

constexpr std::uint32_t kSpan = FrameStretch::kSpan;

// Runs `input` (left; right is its negation) through one stretch begun after `before` frames, in
// pieces of `piece` frames; returns the left channel out and the frames the stretch reported.
struct Stretched {
    std::vector<float> left;
    int reported = 0;
};
Stretched run(const std::vector<float>& input, std::uint32_t before, int direction, std::uint32_t piece) {
    FrameStretch stretch(600);  // pieces longer than this go through a stretch in parts
    std::vector<float> right(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) right[i] = -input[i];
    Stretched out;
    const auto take = [&](const FrameStretch::Block& block) {
        for (std::uint32_t i = 0; i < block.frames; ++i) {
            out.left.push_back(block.left[i]);
            EXPECT_EQ(block.right[i], -block.left[i]) << "both channels alike";
        }
    };
    for (std::uint32_t at = 0; at < input.size();) {
        const bool first = at == before;
        if (first) stretch.steer(direction);
        std::uint32_t frames = std::min<std::uint32_t>(first ? 1 : piece, static_cast<std::uint32_t>(input.size()) - at);
        if (at < before) frames = std::min(frames, before - at);
        out.reported += stretch.process(input.data() + at, right.data() + at, frames, take);
        if (first) stretch.steer(0);  // no more after the one under way
        at += frames;
    }
    return out;
}

TEST(FrameStretch, PutsInOrTakesOutOneFrameSpreadOverItsSpanInAnyPieces) {
    // A ramp: stretched, the frames still lie on it, at the stretch's positions.
    std::vector<float> ramp(3 * kSpan);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    constexpr std::uint32_t kBefore = 500;
    for (const int direction : {1, -1}) {
        for (const std::uint32_t piece : {1u, 7u, 480u, kSpan, 4096u}) {
            SCOPED_TRACE(testing::Message() << "direction " << direction << ", pieces of " << piece);
            const Stretched out = run(ramp, kBefore, direction, piece);
            EXPECT_EQ(out.reported, direction);
            ASSERT_EQ(out.left.size(), ramp.size() + direction);
            const std::uint32_t spanOut = kSpan + direction;
            for (std::uint32_t i = 0; i < kBefore; ++i) ASSERT_EQ(out.left[i], ramp[i]) << i;
            for (std::uint32_t n = 1; n <= spanOut; ++n) {
                const double at = kBefore - 1 + double(n) * kSpan / spanOut;
                ASSERT_NEAR(out.left[kBefore - 1 + n], at, 1e-3) << n;
            }
            EXPECT_EQ(out.left[kBefore - 1 + spanOut], ramp[kBefore + kSpan - 1]) << "the stretch ends on a frame in";
            for (std::size_t i = kBefore + kSpan; i < ramp.size(); ++i)
                ASSERT_EQ(out.left[i + direction], ramp[i]) << "after it, frames pass as they are: " << i;
        }
    }
}

TEST(FrameStretch, AConstantStaysExactlyThatThroughAStretch) {
    // A quiet or steady capture must not gain noise from the interpolation.
    const std::vector<float> steady(2 * kSpan, 0.5f);
    for (const int direction : {1, -1}) {
        const Stretched out = run(steady, 10, direction, 480);
        ASSERT_EQ(out.left.size(), steady.size() + direction);
        for (float sample : out.left) ASSERT_EQ(sample, 0.5f);
    }
}

TEST(FrameStretch, AnInterruptionEndsTheStretchAndSaysWhatItHadDone) {
    struct Case {
        const char* name;
        int direction;
        std::uint32_t taken;  // frames of the stretch in before the interruption
        int done;             // what it had put in or taken out by then
    } const cases[] = {
        // Putting in, the frames out keep level with the frames in until the last; taking out,
        // they fall one behind at the first.
        {"putting in, just begun", 1, 1, 0},
        {"putting in, near the end", 1, kSpan - 1, 0},
        {"taking out, just begun", -1, 1, -1},
        {"taking out, half way", -1, kSpan / 2, -1},
        {"none running", 0, 5, 0},
    };
    for (const Case& c : cases) {
        FrameStretch stretch(4096);
        std::vector<float> frames(kSpan, 0.25f);
        std::uint32_t out = 0;
        const auto count = [&](const FrameStretch::Block& block) { out += block.frames; };
        stretch.steer(c.direction);
        stretch.process(frames.data(), frames.data(), c.taken, count);
        const int done = stretch.interrupt(true);
        EXPECT_EQ(done, c.done) << c.name;
        EXPECT_EQ(done, static_cast<int>(out) - static_cast<int>(c.taken)) << c.name << ": what went out says the same";
        EXPECT_EQ(stretch.steering(), 0) << c.name << ": the steering ends too";
        // After silence the frames pass as they are, and a new stretch starts from silence.
        std::vector<float> after;
        stretch.process(frames.data(), frames.data(), 3, [&](const FrameStretch::Block& block) {
            after.insert(after.end(), block.left, block.left + block.frames);
        });
        EXPECT_EQ(after, std::vector<float>(3, 0.25f)) << c.name;
    }
}

}  // namespace
}  // namespace vesko::platform
