// The Core Audio IO cycle as the core's sink receives it: which samples, in how many pieces, and
// where in time.
#include <gtest/gtest.h>

#include <vector>

#include "platform/coreaudio/cycle_stamper.h"
#include "platform/sim/simulator.h"

namespace vesko::platform {
namespace {

// Keeps what was pushed: both channels' samples and the stamp of each piece.
class RecordingSink final : public CycleSink {
public:
    struct Piece {
        std::vector<float> left, right;
        // Compares the pointers, not the samples, so two separate buffers with equal contents
        // leave it false.
        bool sameChannel = false;  // left and right were one pointer
        CycleStamp stamp;
    };
    // Copies the samples, so the tests can still compare a piece after the caller's buffers have
    // gone or been reused. A null channel is recorded as zeros and so reads the same as a silent
    // one.
    void push(const float* left, const float* right, std::uint32_t frames, const CycleStamp& stamp) noexcept override {
        Piece piece;
        piece.sameChannel = left == right;
        for (std::uint32_t i = 0; i < frames; ++i) {
            piece.left.push_back(left ? left[i] : 0.0f);
            piece.right.push_back(right ? right[i] : 0.0f);
        }
        piece.stamp = stamp;
        pieces.push_back(std::move(piece));
    }
    void setServerPresent(bool) override {}
    void rebuildFailed(Status) override {}

    std::vector<Piece> pieces;
};

// Both flags are set, so position and time must come from the stamp itself; a default
// AudioTimeStamp{} stands for the case where neither can.
AudioTimeStamp validTime(double sampleTime, std::uint64_t hostTime) {
    AudioTimeStamp time;
    time.sampleTime = sampleTime;
    time.hostTime = hostTime;
    time.flags = kTimeStampSampleTimeValid | kTimeStampHostTimeValid;
    return time;
}

struct ShapeCase {
    const char* name;
    std::vector<sim::Buffer> buffers;
    // An empty left alone marks a case with no push; right is then not looked at.
    std::vector<float> left, right;  // what the sink gets; empty: nothing
};

class StamperShapes : public ::testing::TestWithParam<ShapeCase> {};

// Two mono buffers of equal length stay left and right, while other multi-channel shapes are
// averaged and both sides get the result. The divisor is the list's channel count even where a
// buffer has run out: in ShortSecondBuffer frame 0 is (1 + 0.5) / 2 = 0.75 and frame 1 is (1 + 0)
// / 2 = 0.5.
TEST_P(StamperShapes, HandsTheSinkTheChannelsOrTheirAverage) {
    const ShapeCase& c = GetParam();
    auto sink = std::make_shared<RecordingSink>();
    CycleStamper stamper(sink, 7, 48000);
    const sim::BufferList list(c.buffers);
    stamper.cycle(validTime(0, 1000), list.list());
    if (c.left.empty()) {
        EXPECT_TRUE(sink->pieces.empty());
        return;
    }
    // Must stop the test on failure, since the lines below index the first piece.
    ASSERT_EQ(sink->pieces.size(), 1u);
    EXPECT_EQ(sink->pieces[0].left, c.left);
    EXPECT_EQ(sink->pieces[0].right, c.right);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, StamperShapes,
    ::testing::Values(
        ShapeCase{"MonoAsItIs", {{1, {0.5f, -0.25f}}}, {0.5f, -0.25f}, {0.5f, -0.25f}},
        ShapeCase{"TwoBuffersAsLeftAndRight", {{1, {0.5f, 1.0f}}, {1, {0.25f, 0.0f}}}, {0.5f, 1.0f}, {0.25f, 0.0f}},
        ShapeCase{"InterleavedStereoAveraged", {{2, {0.5f, 0.25f, 1.0f, 0.0f}}}, {0.375f, 0.5f}, {0.375f, 0.5f}},
        // A buffer without data is a silent channel: it counts in the divisor.
        ShapeCase{"NullBufferCountsAsSilence", {{1, {0.75f}}, {1, {}, 4, true}, {1, {0.0f}}}, {0.25f}, {0.25f}},
        // A second buffer shorter than the first adds only what it holds.
        ShapeCase{"ShortSecondBuffer", {{1, {1.0f, 1.0f}}, {1, {0.5f}}}, {0.75f, 0.5f}, {0.75f, 0.5f}},
        ShapeCase{"NoFramesNoPush", {{1, {}, 0}}, {}, {}},
        ShapeCase{"ZeroChannelsCountAsOne", {{0, {0.5f}}}, {0.5f}, {0.5f}}),
    [](const auto& info) { return std::string(info.param.name); });

// The fractional sample time 96000.4 has to come out as the whole position 96000. A new rate
// applies from the next cycle on, and the piece already pushed keeps 48000.
TEST(CycleStamper, StampsFromTheInputTimeAndTheRateLastSet) {
    auto sink = std::make_shared<RecordingSink>();
    CycleStamper stamper(sink, 7, 48000);
    const sim::BufferList list({{1, std::vector<float>(480, 0.5f)}});
    stamper.cycle(validTime(96000.4, 5'000'000'000), list.list());
    stamper.setRate(24000);
    stamper.cycle(validTime(96480, 5'010'000'000), list.list());
    ASSERT_EQ(sink->pieces.size(), 2u);
    EXPECT_EQ(sink->pieces[0].stamp.clockId, 7u);
    EXPECT_EQ(sink->pieces[0].stamp.rate, 48000u);
    EXPECT_EQ(sink->pieces[0].stamp.position, 96000u);
    EXPECT_EQ(sink->pieces[0].stamp.nsec, hostTimeToNsec(5'000'000'000));
    EXPECT_EQ(sink->pieces[1].stamp.rate, 24000u);
    EXPECT_EQ(sink->pieces[1].stamp.position, 96480u);
}

// The first cycle puts the count at 1000 and adds its 100 frames, so the second, without valid
// times, must be stamped 1100. Its host time of 1 is tiny, so a time merely carried on from it
// would fall below the clock reading.
TEST(CycleStamper, WithoutValidTimesCountsFramesAndReadsTheClock) {
    auto sink = std::make_shared<RecordingSink>();
    CycleStamper stamper(sink, 1, 48000);
    const sim::BufferList list({{1, std::vector<float>(100, 0.5f)}});
    stamper.cycle(validTime(1000, 1), list.list());
    // Read ahead of the cycle, so that a stamp taken from the same clock during it can't be
    // earlier.
    const std::int64_t before = monotonicNsec();
    stamper.cycle(AudioTimeStamp{}, list.list());
    ASSERT_EQ(sink->pieces.size(), 2u);
    EXPECT_EQ(sink->pieces[1].stamp.position, 1100u) << "carries on from the last cycle";
    EXPECT_GE(sink->pieces[1].stamp.nsec, before);
}

// Two full mix blocks and a remainder of 100 frames give three pieces. Each later piece must be
// stamped at its own first frame, not at the start of the cycle.
TEST(CycleStamper, ALongAveragedCycleGoesInPiecesPlacedInTime) {
    auto sink = std::make_shared<RecordingSink>();
    CycleStamper stamper(sink, 1, 48000);
    const std::uint32_t frames = 2 * CycleStamper::kMixFrames + 100;
    // Interleaved stereo needs two samples per frame, hence twice the frame count.
    const sim::BufferList list({{2, std::vector<float>(std::size_t(frames) * 2, 0.5f)}});
    stamper.cycle(validTime(0, 1'000'000'000), list.list());
    ASSERT_EQ(sink->pieces.size(), 3u);
    EXPECT_EQ(sink->pieces[1].stamp.position, CycleStamper::kMixFrames);
    // Widened to 64 bits before multiplying, as the product would overflow 32; dividing last keeps
    // the precision. At this rate 480 frames would add 10'000'000 ns.
    EXPECT_EQ(sink->pieces[1].stamp.nsec, 1'000'000'000 + std::int64_t(CycleStamper::kMixFrames) * 1'000'000'000 / 48000);
    EXPECT_EQ(sink->pieces[2].left.size(), 100u);
    // An average is handed over as one buffer for both channels, which holds for the short last
    // piece as well.
    EXPECT_TRUE(sink->pieces[2].sameChannel);
}

}  // namespace
}  // namespace vesko::platform
