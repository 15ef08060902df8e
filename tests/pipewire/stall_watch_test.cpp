// Which streams a stalled capture restarts: those linked again after a move, within their watch,
// once each, and only when the capture has really gone without cycles.
#include "platform/pipewire/stall_watch.h"

#include <gtest/gtest.h>

namespace vesko::platform {
namespace {

using namespace std::chrono_literals;
using Clock = StallWatch::Clock;
using Streams = std::vector<GlobalID>;

struct Case {
    const char* name;
    Clock::duration checkedAfter;  // since both streams were watched
    std::optional<std::chrono::nanoseconds> sinceLastCycle;
    Streams restarted;
};

TEST(StallWatch, RestartsTheWatchedStreamsWhenTheCaptureStalled) {
    const Case cases[] = {
        {"cycles flowing", 1s, 20ms, {}},
        {"a late cycle, not a stall", 1s, StallWatch::kStalled, {}},
        {"no cycle for a while", 1s, StallWatch::kStalled + 1ms, {41, 57}},
        {"a capture that never cycled yet", 1s, std::nullopt, {}},
        {"stalled after the watch ended", StallWatch::kWatch, 2s, {}},
    };
    for (const Case& c : cases) {
        StallWatch watch;
        const Clock::time_point start{};
        watch.watch(57, start);
        watch.watch(41, start);
        EXPECT_EQ(watch.stalled(start + c.checkedAfter, c.sinceLastCycle), c.restarted) << c.name;
    }
}

TEST(StallWatch, TellsEachStreamOnceAndForgetsWhatGoes) {
    StallWatch watch;
    const Clock::time_point start{};
    watch.watch(41, start);
    watch.watch(57, start);
    watch.forget(57);  // its global went away
    EXPECT_EQ(watch.stalled(start + 1s, 2s), Streams{41});
    EXPECT_TRUE(watch.empty());
    EXPECT_EQ(watch.stalled(start + 2s, 2s), Streams{});

    // Watched again after another move: a new watch from then on.
    watch.watch(41, start + 3s);
    EXPECT_EQ(watch.stalled(start + 3s + StallWatch::kWatch - 1ms, 2s), Streams{41});
}

TEST(StallWatch, DropsStreamsWhoseWatchEnded) {
    StallWatch watch;
    const Clock::time_point start{};
    watch.watch(41, start);
    watch.watch(57, start + 2s);
    EXPECT_EQ(watch.stalled(start + StallWatch::kWatch, 20ms), Streams{});
    EXPECT_FALSE(watch.empty());  // 57 is still watched
    EXPECT_EQ(watch.stalled(start + StallWatch::kWatch + 1s, 1s), Streams{57});
}

}  // namespace
}  // namespace vesko::platform
