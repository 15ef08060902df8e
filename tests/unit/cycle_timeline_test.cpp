// Where captured cycles go on the capture's timeline: gaps become zeros, overlaps are skipped,
// and a change of driver is measured by monotonic time.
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
        bool lost;
    };
    const IdleCase cases[] = {
        {"device to device", false, false, true},
        {"timer to device", true, false, false},
        {"device to timer", false, true, false},
        {"timer to timer", true, true, false},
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
        EXPECT_EQ(placement.lost, c.lost) << c.name;
    }
    CycleTimeline timeline;
    timeline.place(cycle(1, 0), kQuantum);
    EXPECT_FALSE(timeline.place(cycle(1, 1), kQuantum).lost) << "no gap, nothing lost";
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

}  // namespace
}  // namespace vesko::platform
