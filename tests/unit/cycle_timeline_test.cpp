// Where captured cycles go on the capture's timeline: gaps become zeros, overlaps are skipped,
// a change of driver is measured by monotonic time, and what a clock's count ran ahead of its
// times is given back there.
#include "capture/cycle_timeline.h"

#include <gtest/gtest.h>

namespace vesko::platform {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kQuantum = 1024;
constexpr std::int64_t kQuantumNs = std::int64_t(kQuantum) * 1'000'000'000 / kRate;

// A cycle of driver `clock` at its `index`th quantum, `jitterNs` late by the monotonic clock.
CycleStamp cycle(std::uint32_t clock, std::uint64_t index, std::int64_t jitterNs = 0, std::int64_t originNs = 0) {
    return {clock, kRate, index * kQuantum, originNs + std::int64_t(index) * kQuantumNs + jitterNs};
}

struct Case {
    const char* name;
    CycleStamp second;  // after cycle(1, 0)
    std::int64_t fill;
    std::uint32_t skip;
};

TEST(CycleTimeline, PlacesTheCycleAfterTheFirstByPositionOrByTime) {
    const Case cases[] = {
        {"the next cycle", cycle(1, 1, 300'000), 0, 0},  // wakeup jitter does not count
        {"a skipped cycle", cycle(1, 2), kQuantum, 0},
        {"the same position twice", cycle(1, 0), 0, kQuantum},
        {"half a cycle again", {1, kRate, kQuantum / 2, kQuantumNs / 2}, 0, kQuantum / 2},
        {"another driver, on time", cycle(7, 1, 0, 0) /* positions of another count */, 0, 0},
        {"another driver, 100 ms later", {7, kRate, 999'999, kQuantumNs + 100'000'000}, 4800, 0},
        {"another driver, overlapping", {7, kRate, 5, kQuantumNs - kQuantumNs / 4}, 0, kQuantum / 4},
        {"the same driver restarted its count", {1, kRate, 0, 3 * kQuantumNs}, 2 * kQuantum, 0},
    };
    for (const Case& c : cases) {
        CycleTimeline timeline;
        EXPECT_EQ(timeline.place(cycle(1, 0), kQuantum).fill, 0) << c.name;
        const CycleTimeline::Placement placement = timeline.place(c.second, kQuantum);
        EXPECT_NEAR(placement.fill, c.fill, 1) << c.name;
        EXPECT_NEAR(placement.skip, c.skip, 1) << c.name;
    }
}

TEST(CycleTimeline, EveryFrameOfAnIrregularRunIsDeliveredOnce) {
    // Cycles dropped, repeated and overlapping across two drivers: what is delivered adds up to the
    // span from the first cycle's start to the last one's end.
    CycleTimeline timeline;
    std::int64_t delivered = 0;
    auto take = [&](const CycleStamp& stamp) {
        const CycleTimeline::Placement p = timeline.place(stamp, kQuantum);
        delivered += p.fill + (kQuantum - p.skip);
    };
    for (std::uint64_t i = 0; i < 10; ++i) take(cycle(1, i));
    take(cycle(1, 9));   // repeated
    take(cycle(1, 12));  // 10 and 11 never came
    // The other driver starts 30 ms before the first one's last cycle ended.
    const std::int64_t switchNs = 13 * kQuantumNs - 30'000'000;
    for (std::uint64_t i = 0; i < 5; ++i) take(cycle(2, 500 + i, 0, switchNs - 500 * kQuantumNs));
    const std::int64_t spanNs = switchNs + 5 * kQuantumNs;
    EXPECT_NEAR(delivered, spanNs * kRate / 1'000'000'000, 2);
}

TEST(CycleTimeline, AGapIsLostAudioOnlyBetweenCyclesOfClocksThatPlay) {
    // A capture moves onto a device's clock as its first stream comes and off it as its last goes;
    // the server's own timer drove it before or after, so nothing that played was missed then.
    struct IdleCase {
        const char* name;
        bool firstIdle;
        bool secondIdle;
        std::int64_t lost;
    };
    const IdleCase cases[] = {
        {"device to device", false, false, 1440},
        {"timer to device", true, false, 0},
        {"device to timer", false, true, 0},
        {"timer to timer", true, true, 0},
    };
    for (const IdleCase& c : cases) {
        CycleTimeline timeline;
        CycleStamp first = cycle(1, 0);
        first.idle = c.firstIdle;
        timeline.place(first, kQuantum);
        CycleStamp second{7, kRate, 0, kQuantumNs + 30'000'000};
        second.idle = c.secondIdle;
        const CycleTimeline::Placement placement = timeline.place(second, kQuantum);
        EXPECT_NEAR(placement.fill, 1440, 1) << c.name << ": the zeros are delivered all the same";
        EXPECT_NEAR(placement.lost, c.lost, 1) << c.name;
    }
    CycleTimeline timeline;
    timeline.place(cycle(1, 0), kQuantum);
    EXPECT_EQ(timeline.place(cycle(1, 1), kQuantum).lost, 0) << "no gap, nothing lost";
}

TEST(CycleTimeline, ZerosDeliveredWithoutCyclesCountAgainstTheNextGap) {
    // The new server's graph may run at another rate than the zeros were counted in.
    for (const std::uint32_t nextRate : {kRate, 44100u, 96000u}) {
        SCOPED_TRACE(nextRate);
        CycleTimeline timeline;
        timeline.place(cycle(1, 0), kQuantum);
        EXPECT_EQ(timeline.endNsec(), kQuantumNs);
        timeline.filledWithoutCycles(kRate, kRate);  // a second of zeros while no server was there
        EXPECT_NEAR(timeline.endNsec(), kQuantumNs + 1'000'000'000, 1);
        // The server's new driver starts 1.5 s after the last cycle: half a second is still missing.
        const CycleTimeline::Placement placement =
            timeline.place({9, nextRate, 0, kQuantumNs + 1'500'000'000}, kQuantum);
        EXPECT_NEAR(placement.fill, nextRate / 2, 1);
        EXPECT_EQ(placement.skip, 0u);
    }
}

// A timer-driven sink as PipeWire 0.3.65's null sink runs (recorded with the tap's stamps while
// short sounds came and went): a cycle reports the quantum the graph now runs at, but its timer
// still waits the quantum of the cycle before. Around a longer quantum the count runs a cycle
// ahead of the cycle's times; the shorter one coming back makes up for it.
struct TimerSink {
    std::uint32_t clock = 1;
    std::uint64_t position = 0;
    std::int64_t nsec = 0;
    std::uint32_t before = kQuantum;  // what the cycle before reported
    CycleStamp next(std::uint32_t reported) {
        const CycleStamp stamp{clock, kRate, position, nsec};
        nsec += std::int64_t(before) * 1'000'000'000 / kRate;
        position += reported;
        before = reported;
        return stamp;
    }
};

TEST(CycleTimeline, ACountAheadOfItsClockIsGivenBackWhereTheClockChanges) {
    // Twenty times: the sink goes to the longer quantum, the capture follows the server's idle
    // timer for the one cycle in which the sink comes back to the shorter one, and returns to the
    // sink. Trusting the sink's count alone put a cycle ahead each time: 20 cycles in 20 rounds.
    TimerSink sink;
    CycleTimeline timeline;
    std::int64_t delivered = 0;
    std::int64_t sinkFramesSkipped = 0;
    auto take = [&](const CycleStamp& stamp, std::uint32_t frames) {
        const CycleTimeline::Placement p = timeline.place(stamp, frames);
        delivered += p.fill + (frames - p.skip);
        if (stamp.clockId == sink.clock) sinkFramesSkipped += p.skip;
        return stamp.nsec + std::int64_t(frames) * 1'000'000'000 / kRate;
    };
    const std::int64_t firstNs = sink.nsec;
    std::int64_t endNs = 0;
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 8; ++i) endNs = take(sink.next(kQuantum), kQuantum);
        for (int i = 0; i < 4; ++i) endNs = take(sink.next(2 * kQuantum), 2 * kQuantum);
        // The cycle the capture misses on the sink, and the idle timer's one it gets instead,
        // starting 38 frames before the sink's (as recorded).
        const CycleStamp missed = sink.next(kQuantum);
        CycleStamp idle{2, kRate, 1000u * round, missed.nsec - 38 * 1'000'000'000LL / kRate, true};
        endNs = take(idle, kQuantum);
    }
    endNs = take(sink.next(kQuantum), kQuantum);
    const std::int64_t spanFrames = (endNs - firstNs) * kRate / 1'000'000'000;
    EXPECT_NEAR(delivered, spanFrames, 2 * kQuantum) << "ahead by " << (delivered - spanFrames) << " frames";
    EXPECT_EQ(sinkFramesSkipped, 0) << "the sink's audio is whole";
}

TEST(CycleTimeline, WhatTheCountRanAheadOrBehindIsGivenBackAtTheNextChangeOfMeasure) {
    // One clock's count runs `ahead` of its times over a run of cycles; then another clock's cycle
    // comes `gapMs` after the first clock's last cycle ended, at `rate`. What is given back is
    // time, so a rate change gives it back in frames of the new rate.
    struct RepayCase {
        const char* name;
        std::int64_t ahead;  // frames
        double gapMs;
        std::int64_t fill;
        std::uint32_t skip;
        std::int64_t lost;              // told: only what a gap between the cycles' own times holds
        std::int64_t fillAtTheNextGap;  // a further change of clock, 50 ms after
        std::uint32_t rate = kRate;     // of the two clocks after the first
    };
    const RepayCase cases[] = {
        {"behind: the zeros come now", -1000, 0, 1000, 0, 0, 2400},
        {"behind, and a gap: the gap alone is told", -1000, 30, 1440 + 1000, 0, 1440, 2400},
        {"ahead, given back out of the gap's zeros", 1000, 30, 1440 - 1000, 0, 1440 - 1000, 2400},
        {"ahead more than the gap holds: the rest at the next gap", 1000, 10, 0, 0, 0, 2400 - (1000 - 480)},
        {"ahead with no gap: carried on", 1000, 0, 0, 0, 0, 2400 - 1000},
        {"ahead past 200 ms: the excess is skipped", 9600 + 1000, 0, 0, 1000, 0, 0},
        {"behind, then another rate: the zeros in its frames", -1000, 0, 2000, 0, 0, 4800, 96000},
    };
    for (const RepayCase& c : cases) {
        CycleTimeline timeline;
        // Positions run `ahead` frames further than times over ten cycles, a tenth each (within
        // jitter, so the count is trusted).
        std::uint64_t position = 0;
        std::int64_t nsec = 0;
        for (int i = 0; i <= 10; ++i) {
            timeline.place({1, kRate, position, nsec}, kQuantum);
            position += kQuantum + (i < 10 ? c.ahead / 10 : 0);
            nsec += kQuantumNs;
        }
        // The last cycle ended at 11 quanta by time.
        std::int64_t at = 11 * kQuantumNs + std::int64_t(c.gapMs * 1'000'000);
        const CycleTimeline::Placement placement = timeline.place({7, c.rate, 0, at}, kQuantum);
        EXPECT_NEAR(placement.fill, c.fill, 2) << c.name;
        EXPECT_NEAR(placement.skip, c.skip, 2) << c.name;
        EXPECT_NEAR(placement.lost, c.lost, 2) << c.name;
        at += std::int64_t(kQuantum) * 1'000'000'000 / c.rate + 50'000'000;
        EXPECT_NEAR(timeline.place({8, c.rate, 0, at}, kQuantum).fill, c.fillAtTheNextGap, 2) << c.name;
    }
}

}  // namespace
}  // namespace vesko::platform
