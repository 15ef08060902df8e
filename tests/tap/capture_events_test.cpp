// The Core Audio capture's timeline and its faults, in-process over the simulator: gaps in the
// sample time, an IO overload, a rate change mid-run, a restart of coreaudiod and an aggregate
// that dies. What the parent would see: the samples on stdout and the lines on stderr.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cerrno>

#include <chrono>
#include <algorithm>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture/capture_delivery.h"
#include "platform/queues_testing.h"
#include "platform/sim/simulator.h"
#include "support/buffer_list.h"
#include "support/captured_writes.h"
#include "tap/system_tap.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using testing::CapturedWrites;
using testing::floatsOf;

const std::int32_t kOwnPid = ::getpid();
constexpr std::int32_t kMutedPid = 40004242;  // above any pid_max: never this test's parent

platform::StreamFormat formatAt(double rate) {
    platform::StreamFormat format = sim::defaultTapFormat();
    format.sampleRate = rate;
    return format;
}

class CaptureEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        writes.snapshot(1);
        writes.snapshot(2);
    }
    void TearDown() override {
        if (tap) tap->stop();
        platform::testing::runMainQueueUntilIdle();
        sim::reset();
    }

    void start(std::vector<std::string> excludes = {}) {
        tap = std::make_shared<SystemTap>(std::move(excludes));
        tap->start();
    }
    // One cycle of `frames` frames, both channels `value`.
    static void deliver(std::size_t frames, float value) {
        const std::vector<float> samples(frames, value);
        ASSERT_TRUE(sim::deliverInput({{1, samples}, {1, samples}}));
    }
    // Serves the main queue until `done`, for at most 10 s.
    static bool until(const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) platform::testing::runMainQueueFor(20ms);
        return done();
    }
    std::vector<float> samples() { return floatsOf(writes.snapshot(1)); }
    std::vector<nlohmann::json> lines() {
        std::vector<nlohmann::json> parsed;
        std::istringstream in(writes.snapshot(2));
        for (std::string line; std::getline(in, line);) parsed.push_back(nlohmann::json::parse(line));
        return parsed;
    }
    // The messages of the warning lines so far, in order.
    std::vector<std::string> warnings() {
        std::vector<std::string> messages;
        for (const nlohmann::json& line : lines())
            if (line.value("event", "") == "warning") messages.push_back(line.value("message", ""));
        return messages;
    }
    nlohmann::json firstWarning(const std::string& message) {
        for (const nlohmann::json& line : lines())
            if (line.value("message", "") == message) return line;
        return nullptr;
    }

    CapturedWrites writes;
    std::shared_ptr<SystemTap> tap;
};

// The delivery wakes once a batch of cycles (40 ms of audio) is in; cycles that never make one, a
// lone cycle or tiny ones in quick succession, reach stdout within the ticker's flush all the same,
// while they keep coming (counting cycles instead of their audio once left tiny ones unwritten for
// as long as they came).
struct ShortCycles {
    const char* name;
    std::size_t frames;
    int cycles;
    std::chrono::milliseconds spacing;
};

class CyclesShortOfABatch : public CaptureEventsTest, public ::testing::WithParamInterface<ShortCycles> {};

TEST_P(CyclesShortOfABatch, ReachStdoutWhileTheyCome) {
    const ShortCycles& c = GetParam();
    start();
    for (int i = 0; i < c.cycles; ++i) {
        deliver(c.frames, 0.5f);
        std::this_thread::sleep_for(c.spacing);
    }
    // Right after the last one: what came more than 300 ms ago is out. A lone cycle gets those
    // 300 ms to go out in.
    const std::size_t due = c.frames * static_cast<std::size_t>(c.cycles > 60 ? c.cycles - 60 : c.cycles);
    const auto deadline = std::chrono::steady_clock::now() + (c.cycles > 60 ? 0ms : 300ms);
    while (samples().size() < due && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_GE(samples().size(), due);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CyclesShortOfABatch,
                         ::testing::Values(ShortCycles{"OneCycleOf10ms", 480, 1, 0ms},
                                           ShortCycles{"TwoFramesEvery5msForASecond", 2, 200, 5ms}),
                         [](const auto& info) { return std::string(info.param.name); });

// Cycles the HAL never delivered show as a jump in the sample time: zeros in their place, told.
class SampleTimeGap : public CaptureEventsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SampleTimeGap, IsFilledWithZerosInPlaceAndTold) {
    start();
    deliver(4800, 0.5f);
    if (GetParam())
        sim::overload(2400);
    else
        sim::skipSampleTime(2400);
    deliver(4800, 0.25f);
    ASSERT_TRUE(until([&] { return samples().size() >= 12000 && firstWarning("frames filled") != nullptr; }))
        << samples().size() << " " << writes.snapshot(2);
    const std::vector<float> out = samples();
    ASSERT_EQ(out.size(), 12000u);
    EXPECT_EQ(out[4799], 0.5f);
    EXPECT_EQ(out[4800], 0.0f);
    EXPECT_EQ(out[7199], 0.0f);
    EXPECT_EQ(out[7200], 0.25f);
    EXPECT_EQ(firstWarning("frames filled")["frames"], 2400);
}

INSTANTIATE_TEST_SUITE_P(Causes, SampleTimeGap, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Overload" : "Skipped"; });

TEST_F(CaptureEventsTest, RateChangeAndBackKeepsTheStartedRate) {
    start();
    ASSERT_EQ(lines().at(0)["sampleRate"], 48000.0);
    // A second at `rate` in tenths, each drained before the next as a real IO thread's would be
    // (the simulator hands them on at once, faster than the ring holds a second).
    const auto second = [&](std::uint32_t rate) {
        for (int i = 0; i < 10; ++i) {
            const std::size_t before = samples().size();
            deliver(rate / 10, 0.5f);
            ASSERT_TRUE(sim::waitForIO());
            ASSERT_TRUE(until([&] { return samples().size() > before; }));
        }
    };
    second(48000);
    // The notice of a new format comes after the cycles before it were stamped, as on a Mac when
    // the change is not in the middle of a cycle.
    sim::changeTapFormat(formatAt(24000));
    platform::testing::runMainQueueUntilIdle();
    second(24000);
    sim::changeTapFormat(formatAt(48000));
    platform::testing::runMainQueueUntilIdle();
    second(48000);
    // Three seconds at 48 kHz, within 0.5 %.
    ASSERT_TRUE(until([&] { return samples().size() >= 143280 && firstWarning("rate converted") != nullptr; }))
        << samples().size() << " " << writes.snapshot(2);
    platform::testing::runMainQueueFor(200ms);
    EXPECT_LE(samples().size(), 144720u);
    EXPECT_EQ(firstWarning("rate converted")["sampleRate"], 24000.0);
    EXPECT_EQ(firstWarning("frames filled"), nullptr) << "no frame went missing";
}

TEST_F(CaptureEventsTest, ServiceRestartRebuildsWithTheExclusionsReadAfresh) {
    sim::setProcesses({{10, kOwnPid, "org.vesko.self"}, {12, kMutedPid, "com.example.muted"}});
    start({"com.example.muted"});
    deliver(4800, 0.5f);
    ASSERT_TRUE(until([&] { return samples().size() >= 4800; }));
    std::this_thread::sleep_for(300ms);  // wall-clock time the restart costs: zeros

    // Process objects come back under new ids.
    sim::restartService({{30, kOwnPid, "org.vesko.self"}, {32, kMutedPid, "com.example.muted"}});
    ASSERT_TRUE(until([&] { return firstWarning("server back") != nullptr; })) << writes.snapshot(2);
    EXPECT_THAT(warnings(), ::testing::ElementsAre("server lost", "server back"));
    EXPECT_THAT(sim::journalWithoutReads(), Contains(::testing::StartsWith("createProcessTap [30,32] -> ")));

    deliver(4800, 0.25f);
    ASSERT_TRUE(until([&] { return !samples().empty() && samples().back() == 0.25f; }));
    const std::vector<float> out = samples();
    const auto firstNew = std::find(out.begin(), out.end(), 0.25f) - out.begin();
    EXPECT_GE(firstNew, 4800 + 4800) << "at least 0.1 s of zeros stands for the time the restart took";
    EXPECT_TRUE(std::all_of(out.begin() + 4800, out.begin() + firstNew, [](float v) { return v == 0.0f; }));

    // The process-list listener is there again: a new excluded process joins the exclusions.
    sim::changeProcesses({{30, kOwnPid, "org.vesko.self"}, {32, kMutedPid, "com.example.muted"},
                          {34, kMutedPid + 1, "com.example.muted.helper"}});
    const std::vector<platform::ObjectID> all{30, 32, 34};
    EXPECT_TRUE(until([&] {
        const auto writes = sim::taps().back().descriptionWrites;
        return !writes.empty() && writes.back().processes == all;
    }));
}

TEST_F(CaptureEventsTest, DeadAggregateIsMadeAgainAfterFailedTriesThatAreTold) {
    start();
    // The next two tap creations fail: the rebuild is told and tried again until it holds.
    sim::failOperation(sim::Op::CreateProcessTap, -50, 0, 2);
    ASSERT_TRUE(sim::killAggregate());
    ASSERT_TRUE(until([&] { return firstWarning("server back") != nullptr; })) << writes.snapshot(2);
    EXPECT_EQ(warnings().front(), "server lost");
    EXPECT_EQ(firstWarning("rebuild capture")["status"], -50);
    EXPECT_EQ(sim::aggregates().size(), 2u);
    EXPECT_TRUE(sim::aggregates()[0].destroyed) << "what was left of the dead one is released";
    const std::vector<sim::TapRecord> taps = sim::taps();
    EXPECT_EQ(std::count_if(taps.begin(), taps.end(), [](const sim::TapRecord& t) { return !t.destroyed; }), 1);
    deliver(480, 0.25f);
    ASSERT_TRUE(until([&] { return !samples().empty() && samples().back() == 0.25f; }));
}

// How many of `values`, from `from` on, equal `value` in a row.
std::size_t runOf(const std::vector<float>& values, std::size_t from, float value) {
    std::size_t n = 0;
    while (from + n < values.size() && values[from + n] == value) ++n;
    return n;
}

// The IO proc stops calling while coreaudiod is there: noticed within a second, zeros by the clock
// meanwhile, and the cycles after it placed by their stamps, the zeros told. Whether the first
// cycle after the stall begins later than it is handed over (the device's clock ran on further
// than has passed here) or before (a proc called late, as a real one is called after its buffer's
// time), it comes whole, after exactly the zeros its time puts before it.
struct AfterAStall {
    const char* name;
    std::chrono::milliseconds beganBeforeHandedOver;
};

class StalledCapture : public CaptureEventsTest, public ::testing::WithParamInterface<AfterAStall> {};

TEST_P(StalledCapture, IsToldFilledByTheClockAndPlacedAfter) {
    start();
    const auto pushed = std::chrono::steady_clock::now();
    const std::int64_t firstNsec = platform::monotonicNsec();  // the proc's clock starts with its first cycle
    deliver(4800, 0.5f);
    ASSERT_TRUE(until([&] { return firstWarning("capture stalled") != nullptr; })) << writes.snapshot(2);
    const auto told = std::chrono::steady_clock::now() - pushed;
    EXPECT_GE(told, 500ms) << "a pause shorter than the longest cycle is no stall";
    EXPECT_LT(told, 1s);
    EXPECT_EQ(firstWarning("frames filled"), nullptr) << "told when the stall ends";
    platform::testing::runMainQueueFor(300ms);
    // The cycle covered 0.1 s of the time since it began; zeros cover the rest but the trail they
    // keep behind the clock and the last few ticks of the delivery (20 ms apart, late under load).
    const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - pushed).count();
    const double trail = platform::CaptureDelivery::kStallTrailNsec / 1e9;
    EXPECT_GE(double(samples().size()), 4800 + (since - 0.1 - trail - 0.1) * 48000) << "zeros flow by the clock meanwhile";

    // The next cycle's clock is where the row puts it: the zeros already out count against its gap.
    const std::int64_t beginsNsec = platform::monotonicNsec() - std::chrono::nanoseconds(GetParam().beganBeforeHandedOver).count();
    const auto skipped = static_cast<std::uint64_t>((beginsNsec - firstNsec) * 48000 / 1'000'000'000 - 4800);
    sim::skipSampleTime(skipped);
    deliver(4800, 0.25f);
    ASSERT_TRUE(until([&] { return firstWarning("frames filled") != nullptr; })) << writes.snapshot(2);
    ASSERT_TRUE(until([&] { return samples().size() >= 4800u + skipped + 4800u; }));
    const std::vector<float> out = samples();
    EXPECT_EQ(runOf(out, 0, 0.5f), 4800u);
    const std::size_t zeros = runOf(out, 4800, 0.0f);
    EXPECT_NEAR(double(zeros), double(skipped), 1);
    EXPECT_EQ(runOf(out, 4800 + zeros, 0.25f), 4800u) << "the cycle after the stall, whole";
    EXPECT_NEAR(firstWarning("frames filled")["frames"].get<double>(), double(zeros), 1);
}

INSTANTIATE_TEST_SUITE_P(Cycles, StalledCapture,
                         ::testing::Values(AfterAStall{"BeginningAfterTheyAreHandedOver", -3s},
                                           AfterAStall{"BegunBeforeTheyAreHandedOver", 150ms}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device's clock is not quite the host's: a few tens of parts per million off, which in an hour
// puts its count a tenth of a second or more away from the wall clock. Over three minutes of a
// clock 300 ppm off (54 ms of it), sample N stays within a frame stretch's reach of N / rate
// seconds: frames are put in or taken out a thousandth at a time, no zero among them, nothing told
// as lost, also where the device's rate is converted to the started one. On a clock that keeps
// time, every frame passes as it came.
struct OffClock {
    const char* name;
    double fastPpm;
    double rate = 48000;  // the device's, after the start at 48 kHz
};

class ClockOffTheHostClock : public CaptureEventsTest, public ::testing::WithParamInterface<OffClock> {};

TEST_P(ClockOffTheHostClock, KeepsTheCaptureOnTheHostClock) {
    const OffClock& c = GetParam();
    sim::setClockFast(c.fastPpm);
    start();
    if (c.rate != 48000) {
        sim::changeTapFormat(formatAt(c.rate));
        platform::testing::runMainQueueFor(200ms);  // the capture learns of it before its cycles
    }
    const auto cycle = static_cast<std::size_t>(c.rate / 10);
    constexpr std::size_t kCycles = 1800;  // three minutes of the device's frames
    // The frames out so far, in the device's frames.
    const auto deliveredIn = [&] { return std::size_t(double(writes.size(1) / 4) * c.rate / 48000); };
    std::size_t pushed = 0;
    for (std::size_t i = 0; i < kCycles; ++i) {
        deliver(cycle, 0.5f);
        pushed += cycle;
        // At an IO thread's pace, as far as the ring is concerned: it never holds more than four
        // cycles (what the stretches put in or took out is well under one).
        if (i % 4 == 3) {
            ASSERT_TRUE(sim::waitForIO());
            for (int wait = 0; wait < 5000 && deliveredIn() + cycle < pushed; ++wait) std::this_thread::sleep_for(1ms);
            ASSERT_GE(deliveredIn() + cycle, pushed) << "the delivery keeps up";
        }
    }
    platform::testing::runMainQueueFor(400ms);  // the last batch, and the notices
    const std::vector<float> out = samples();
    // The host time the frames spanned, in frames at the started rate.
    const double spanned = double(pushed) / c.rate * 48000 / (1 + c.fastPpm * 1e-6);
    const double reach = (platform::CaptureDelivery::kDriftNsec + 2'000'000) * 48000 / 1e9;
    RecordProperty("framesOffTheClock", std::to_string(std::llround(double(out.size()) - spanned)));
    if (c.fastPpm == 0)
        EXPECT_EQ(out.size(), pushed) << "a clock that keeps time is left as it is";
    else
        EXPECT_NEAR(double(out.size()), spanned, reach) << "uncorrected it would be " << double(pushed) - spanned << " off";
    if (c.rate == 48000) {
        EXPECT_EQ(std::count(out.begin(), out.end(), 0.5f), std::ptrdiff_t(out.size())) << "no zeros, nothing else";
    } else {
        // Converted, the constant comes through as itself once the converter's filter has filled
        // (a tenth of a second is ample): a block handed on empty or garbled shows as a dip. The
        // count above catches frames dropped or doubled.
        const auto settled = out.begin() + std::min<std::ptrdiff_t>(4800, std::ptrdiff_t(out.size()));
        EXPECT_EQ(std::count_if(settled, out.end(), [](float s) { return std::abs(s - 0.5f) > 0.01f; }), 0)
            << "the converted constant stays 0.5";
    }
    EXPECT_EQ(firstWarning("frames filled"), nullptr) << writes.snapshot(2);
    EXPECT_EQ(firstWarning("rate converted") != nullptr, c.rate != 48000) << writes.snapshot(2);
}

INSTANTIATE_TEST_SUITE_P(Clocks, ClockOffTheHostClock,
                         ::testing::Values(OffClock{"Fast", 300}, OffClock{"Slow", -300}, OffClock{"KeepingTime", 0},
                                           OffClock{"FastAndConvertedFrom44100", 300, 44100}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stdout on a disk that is full for a while: the samples that could not be written come as zeros
// once there is space again, so the ones after them are where their time puts them.
std::atomic<bool> diskFull{false};
detail::WriteFunction capturing = nullptr;
ssize_t writeToFullDisk(int descriptor, const void* bytes, std::size_t length) {
    if (descriptor == 1 && diskFull.load()) {
        errno = ENOSPC;
        return -1;
    }
    return capturing(descriptor, bytes, length);
}

TEST_F(CaptureEventsTest, WritesThatFailComeAsZerosWhenWritingWorksAgainAndAreTold) {
    capturing = detail::writeFunction;
    detail::writeFunction = &writeToFullDisk;
    start();
    deliver(4800, 0.5f);
    ASSERT_TRUE(until([&] { return samples().size() == 4800u; }));
    diskFull = true;
    deliver(4800, 0.25f);
    deliver(4800, 0.25f);
    ASSERT_TRUE(until([&] { return firstWarning("write failed") != nullptr; })) << writes.snapshot(2);
    EXPECT_EQ(firstWarning("write failed")["status"], -ENOSPC);
    ASSERT_TRUE(sim::waitForIO());
    diskFull = false;
    deliver(4800, 0.75f);
    ASSERT_TRUE(until([&] { return firstWarning("frames filled") != nullptr; })) << writes.snapshot(2);
    detail::writeFunction = capturing;
    const std::vector<float> out = samples();
    ASSERT_GE(out.size(), 19200u);
    EXPECT_EQ(runOf(out, 0, 0.5f), 4800u);
    EXPECT_EQ(runOf(out, 4800, 0.0f), 9600u);
    EXPECT_EQ(runOf(out, 14400, 0.75f), 4800u);
    EXPECT_EQ(firstWarning("frames filled")["frames"], 9600);
}

// A parent that stops reading: the delivery is held up in its write, and the ring fills. The
// parent hears so while the write still waits, and the dropped time comes as zeros after.
std::atomic<bool> stdoutHeld{false};
detail::WriteFunction passOn = nullptr;
ssize_t heldWrite(int descriptor, const void* bytes, std::size_t length) {
    while (descriptor == 1 && stdoutHeld.load()) std::this_thread::sleep_for(1ms);
    return passOn(descriptor, bytes, length);
}

TEST_F(CaptureEventsTest, OutputBehindIsToldWhileTheWriteStillWaits) {
    passOn = detail::writeFunction;
    detail::writeFunction = &heldWrite;
    start();
    stdoutHeld = true;
    deliver(4800, 0.5f);  // its write waits
    ASSERT_TRUE(sim::waitForIO());
    constexpr std::uint32_t kCycles = platform::CaptureDelivery::kRingFrames / 480 + 8;  // more than the ring holds
    for (std::uint32_t i = 0; i < kCycles; ++i) deliver(480, 0.25f);
    ASSERT_TRUE(sim::waitForIO());
    const bool told = until([&] { return firstWarning("output behind") != nullptr; });
    stdoutHeld = false;
    ASSERT_TRUE(told) << writes.snapshot(2);
    EXPECT_EQ(firstWarning("frames filled"), nullptr) << "the total comes after, with the zeros";
    // The cycles the ring kept go out first; a cycle pushed before they have would find it full.
    std::size_t before = 0;
    ASSERT_TRUE(until([&] {
        const std::size_t now = samples().size();
        const bool settled = now > 4800u && now == before;
        before = now;
        return settled;
    }));
    deliver(480, 0.75f);
    ASSERT_TRUE(until([&] { return firstWarning("frames filled") != nullptr; })) << writes.snapshot(2);
    detail::writeFunction = passOn;
    ASSERT_TRUE(until([&] { return samples().size() >= 4800u + (kCycles + 1) * 480u; }));
    const std::vector<float> out = samples();
    EXPECT_EQ(runOf(out, 0, 0.5f), 4800u);
    const std::size_t kept = runOf(out, 4800, 0.25f);
    const std::size_t zeros = runOf(out, 4800 + kept, 0.0f);
    EXPECT_EQ(kept + zeros, kCycles * 480u) << "every dropped frame as a zero, in its place";
    EXPECT_GT(zeros, 0u);
    EXPECT_EQ(runOf(out, 4800 + kept + zeros, 0.75f), 480u);
    EXPECT_EQ(firstWarning("frames filled")["frames"], zeros);
}

}  // namespace
}  // namespace vesko
