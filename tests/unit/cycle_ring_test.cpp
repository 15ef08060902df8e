// The hand-off of captured cycles from the real-time thread to the IO queue.
#include "capture/cycle_ring.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vesko::platform {
namespace {

std::vector<float> ramp(std::uint32_t count, float start) {
    std::vector<float> values(count);
    for (std::uint32_t i = 0; i < count; ++i) values[i] = start + static_cast<float>(i);
    return values;
}

// Pops every waiting slot, concatenating each channel.
std::pair<std::vector<float>, std::vector<float>> drain(CycleRing& ring, std::vector<std::uint32_t>* sizes = nullptr) {
    std::pair<std::vector<float>, std::vector<float>> out;
    CycleRing::Slot slot{};
    while (ring.front(slot)) {
        out.first.insert(out.first.end(), slot.left, slot.left + slot.frames);
        out.second.insert(out.second.end(), slot.right, slot.right + slot.frames);
        if (sizes) sizes->push_back(slot.frames);
        ring.pop();
    }
    return out;
}

TEST(CycleRing, CyclesComeOutInOrderWithBothChannels) {
    CycleRing ring(32, 4, 8);
    const auto l1 = ramp(5, 0), r1 = ramp(5, 100), l2 = ramp(3, 10), r2 = ramp(3, 110);
    ASSERT_TRUE(ring.push(l1.data(), r1.data(), 5));
    ASSERT_TRUE(ring.push(l2.data(), r2.data(), 3));
    std::vector<std::uint32_t> sizes;
    auto [left, right] = drain(ring, &sizes);
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{5, 3}));
    EXPECT_EQ(left, (std::vector<float>{0, 1, 2, 3, 4, 10, 11, 12}));
    EXPECT_EQ(right, (std::vector<float>{100, 101, 102, 103, 104, 110, 111, 112}));
}

TEST(CycleRing, AMissingChannelIsSilence) {
    CycleRing ring(8, 2, 4);
    const auto left = ramp(4, 1);
    ASSERT_TRUE(ring.push(left.data(), nullptr, 4));
    auto [l, r] = drain(ring);
    EXPECT_EQ(l, left);
    EXPECT_EQ(r, std::vector<float>(4, 0.0f));
}

TEST(CycleRing, ALongCycleComesInPiecesAndIsDroppedWholeWhenItDoesNotFit) {
    CycleRing ring(12, 3, 4);
    const auto ten = ramp(10, 0);
    ASSERT_TRUE(ring.push(ten.data(), ten.data(), 10));  // 4 + 4 + 2
    EXPECT_FALSE(ring.push(ten.data(), ten.data(), 1));
    EXPECT_EQ(ring.dropped(), 1u);
    std::vector<std::uint32_t> sizes;
    auto [left, right] = drain(ring, &sizes);
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{4, 4, 2}));
    EXPECT_EQ(left, ten);

    const auto two = ramp(2, 50);
    ASSERT_TRUE(ring.push(two.data(), two.data(), 2));
    EXPECT_FALSE(ring.push(ten.data(), ten.data(), 10));  // 3 pieces, room for 2: nothing of it goes in
    EXPECT_EQ(drain(ring).first, two);
    EXPECT_TRUE(ring.push(ten.data(), ten.data(), 0));
    EXPECT_EQ(drain(ring).first.size(), 0u);
}

// Resident memory: a ring drained after every cycle or two must keep using its first slots, never
// walk the whole (mostly cold) buffer; a stall may spread over more slots, and once drained the ring
// goes back to the first one.
TEST(CycleRing, AConsumerThatKeepsUpLeavesAllButTheFirstSlotsUntouched) {
    CycleRing ring(32, 8, 4);
    const auto cycle = ramp(4, 0);
    std::vector<const float*> seen;
    CycleRing::Slot slot{};
    for (int n = 0; n < 20; ++n) {
        for (int queued = 0; queued < 1 + n % 2; ++queued) ASSERT_TRUE(ring.push(cycle.data(), cycle.data(), 4));
        while (ring.front(slot)) {
            if (std::find(seen.begin(), seen.end(), slot.left) == seen.end()) seen.push_back(slot.left);
            EXPECT_EQ(std::vector<float>(slot.right, slot.right + 4), cycle);
            ring.pop();
        }
    }
    EXPECT_EQ(seen.size(), 2u);

    // A stall fills six slots; half drained, the next cycles follow on without overwriting the rest.
    for (int n = 0; n < 6; ++n) {
        const auto values = ramp(4, 10.0f * n);
        ASSERT_TRUE(ring.push(values.data(), values.data(), 4));
    }
    for (int n = 0; n < 3; ++n) ring.pop();
    for (int n = 6; n < 11; ++n) {
        const auto values = ramp(4, 10.0f * n);
        ASSERT_TRUE(ring.push(values.data(), values.data(), 4));
    }
    std::vector<float> firsts;
    while (ring.front(slot)) {
        firsts.push_back(slot.left[0]);
        ring.pop();
    }
    EXPECT_EQ(firsts, (std::vector<float>{30, 40, 50, 60, 70, 80, 90, 100}));
    ASSERT_TRUE(ring.push(cycle.data(), cycle.data(), 4));
    ASSERT_TRUE(ring.front(slot));
    EXPECT_EQ(slot.left, seen.front());
}

// The ring is bounded in frames and in cycles apart: a graph running tiny cycles must get as much
// time out of it as one running long ones (a ring of so many long slots held 21 ms of 32-frame
// cycles), and what comes out is every frame that went in, in order, placed where it was.
TEST(CycleRing, HoldsAsMuchAudioInTinyCyclesAsInLongOnes) {
    struct Case {
        std::uint32_t cycleFrames;
        int fit;  // cycles taken before the first drop
    } const cases[] = {
        {8, 64},    // the cycle list is full; half the frames are left
        {16, 64},   // both full at once
        {100, 10},  // the frames are full; the eleventh would reach past the oldest
        {256, 4},
        {300, 3},   // two pieces each
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cycleFrames);
        CycleRing ring(1024, 64, 256);
        std::vector<float> sent;
        int taken = 0;
        for (std::uint64_t position = 0;; position += c.cycleFrames) {
            const auto cycle = ramp(c.cycleFrames, static_cast<float>(sent.size()));
            if (!ring.push(cycle.data(), cycle.data(), c.cycleFrames, CycleStamp{1, 48000, position, 0})) break;
            sent.insert(sent.end(), cycle.begin(), cycle.end());
            ++taken;
        }
        EXPECT_EQ(taken, c.fit);
        EXPECT_EQ(ring.dropped(), 1u);
        std::vector<float> received;
        std::uint64_t next = 0;
        CycleRing::Slot slot{};
        while (ring.front(slot)) {
            EXPECT_EQ(slot.stamp.position, next);
            next += slot.frames;
            received.insert(received.end(), slot.left, slot.left + slot.frames);
            ring.pop();
        }
        EXPECT_EQ(received, sent);
    }
}

// A cycle that reaches the end of the buffer goes on at its beginning as a second piece, stamped at
// its own frames, and overwrites nothing still waiting.
TEST(CycleRing, ACycleAroundTheBufferEndIsTwoPiecesWithTheirShareOfTheStamp) {
    CycleRing ring(16, 8, 16);
    const auto a = ramp(6, 0), b = ramp(6, 10), c = ramp(8, 20);
    ASSERT_TRUE(ring.push(a.data(), a.data(), 6, CycleStamp{1, 1000, 0, 0}));
    ASSERT_TRUE(ring.push(b.data(), b.data(), 6, CycleStamp{1, 1000, 6, 6'000'000}));
    ring.pop();
    ASSERT_TRUE(ring.push(c.data(), c.data(), 8, CycleStamp{1, 1000, 12, 12'000'000}));  // 4 at the end, 4 at 0
    EXPECT_FALSE(ring.push(c.data(), c.data(), 3));  // 2 frames are free
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint64_t> positions;
    std::vector<std::int64_t> times;
    std::vector<float> left;
    CycleRing::Slot slot{};
    while (ring.front(slot)) {
        sizes.push_back(slot.frames);
        positions.push_back(slot.stamp.position);
        times.push_back(slot.stamp.nsec);
        left.insert(left.end(), slot.left, slot.left + slot.frames);
        ring.pop();
    }
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{6, 4, 4}));
    EXPECT_EQ(positions, (std::vector<std::uint64_t>{6, 12, 16}));
    EXPECT_EQ(times, (std::vector<std::int64_t>{6'000'000, 12'000'000, 16'000'000}));
    std::vector<float> expected(b);
    expected.insert(expected.end(), c.begin(), c.end());
    EXPECT_EQ(left, expected);
}

TEST(CycleRing, AProducerAndAConsumerThreadLoseNothingButWholeDroppedCycles) {
    CycleRing ring(8 * 48, 8, 64);
    constexpr int kCycles = 20000;
    std::thread producer([&] {
        std::vector<float> cycle(48);
        for (int n = 0; n < kCycles; ++n) {
            std::fill(cycle.begin(), cycle.end(), static_cast<float>(n));
            ring.push(cycle.data(), cycle.data(), 48);
        }
    });
    int received = 0;
    float last = -1;
    bool ordered = true, whole = true;
    CycleRing::Slot slot{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (received + static_cast<int>(ring.dropped()) < kCycles && std::chrono::steady_clock::now() < deadline) {
        if (!ring.front(slot)) {
            std::this_thread::yield();
            continue;
        }
        ordered &= slot.left[0] > last;
        whole &= slot.frames == 48 && slot.left[47] == slot.left[0] && slot.right[0] == slot.left[0];
        last = slot.left[0];
        ++received;
        ring.pop();
    }
    producer.join();
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(whole);
    EXPECT_EQ(received + static_cast<int>(ring.dropped()), kCycles);
}

}  // namespace
}  // namespace vesko::platform
