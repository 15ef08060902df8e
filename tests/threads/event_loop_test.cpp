// The Linux event loop in-process: the main queue (served by the test's thread through the
// testing hooks), the repeating timer, serial queues and the utility queue.
// Nothing here asserts on how long something took; counts are bounded loosely so a loaded machine
// cannot make them flake.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/queues_testing.h"
#include "platform/linux/serial_queue.h"
#include "platform/queues.h"

namespace vesko::platform {
namespace {

using namespace std::chrono_literals;

// Serves the main queue until `done` holds, for at most ten seconds.
bool serveMainQueueUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        testing::runMainQueueFor(5ms);
    }
    return true;
}

TEST(MainQueue, RunsTasksFromOtherThreadsOnTheServingThreadInSubmissionOrder) {
    constexpr int kThreads = 3;
    constexpr int kTasksEach = 500;
    const std::thread::id self = std::this_thread::get_id();
    std::vector<std::vector<int>> seen(kThreads);  // main queue only
    int offThread = 0;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([t, &seen, &offThread, self] {
            for (int i = 0; i < kTasksEach; ++i)
                mainQueueAsync([t, i, &seen, &offThread, self] {
                    if (std::this_thread::get_id() != self) ++offThread;
                    seen[t].push_back(i);
                });
        });
    }
    for (auto& p : producers) p.join();
    ASSERT_TRUE(serveMainQueueUntil([&] {
        for (const auto& s : seen)
            if (s.size() < kTasksEach) return false;
        return true;
    }));
    EXPECT_EQ(offThread, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kTasksEach));
        for (int i = 0; i < kTasksEach; ++i) ASSERT_EQ(seen[t][i], i) << "producer " << t;
    }
}

TEST(MainQueue, ATaskQueuedByATaskRunsAfterTheOnesAlreadyQueued) {
    std::vector<int> order;
    mainQueueAsync([&] {
        order.push_back(1);
        mainQueueAsync([&] { order.push_back(3); });
    });
    mainQueueAsync([&] { order.push_back(2); });
    ASSERT_TRUE(serveMainQueueUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RepeatingTimer, FiresAtOnceWithoutWaitingAnInterval) {
    int ticks = 0;
    auto timer = makeRepeatingTimer(1h, [&] { ++ticks; });
    testing::runMainQueueUntilIdle();
    EXPECT_EQ(ticks, 1);
    testing::runMainQueueFor(30ms);
    EXPECT_EQ(ticks, 1);
}

TEST(RepeatingTimer, RepeatsEveryIntervalAndStopsWhenDropped) {
    constexpr auto kInterval = 10ms;
    int ticks = 0;
    const auto start = std::chrono::steady_clock::now();
    auto timer = makeRepeatingTimer(kInterval, [&] { ++ticks; });
    ASSERT_TRUE(serveMainQueueUntil([&] { return ticks >= 5; }));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Missed ticks are skipped, never run in a burst: at most one per interval elapsed, plus the
    // first. (serveMainQueueUntil may overshoot by one serving slice.)
    EXPECT_LE(ticks, 2 + static_cast<int>(elapsed / kInterval));

    timer.reset();
    const int atDrop = ticks;
    testing::runMainQueueFor(5 * kInterval);
    EXPECT_EQ(ticks, atDrop);
}

TEST(SerialQueue, RunsTasksInOrderOnOneThreadOffTheMainThread) {
    auto queue = makeSerialQueue("test.serial");
    constexpr int kTasks = 1000;
    std::vector<int> order;  // queue only
    std::vector<std::thread::id> threads;
    std::promise<void> done;
    for (int i = 0; i < kTasks; ++i)
        serialAsync(*queue, [i, &order, &threads] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    serialAsync(*queue, [&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    for (const auto& id : threads) ASSERT_EQ(id, threads.front());
}

TEST(SerialQueue, DoorbellRingsCoalesceAndTheHandlerRunsOnTheQueue) {
    auto queue = makeSerialQueue("test.doorbell");
    std::promise<std::thread::id> queueThread;
    serialAsync(*queue, [&] { queueThread.set_value(std::this_thread::get_id()); });
    const std::thread::id expected = queueThread.get_future().get();

    std::atomic<int> runs{0};
    std::atomic<bool> wrongThread{false};
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    queue->setDoorbell([&] {
        if (std::this_thread::get_id() != expected) wrongThread = true;
        if (runs.fetch_add(1) == 0) {
            entered.set_value();
            released.wait();  // hold the queue while more rings arrive
        }
    });
    queue->ringDoorbell();
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    std::thread ringer([&] {
        for (int i = 0; i < 1000; ++i) queue->ringDoorbell();
    });
    ringer.join();
    release.set_value();

    // Tasks and rings keep no order between them, so wait for the second run, then let a task
    // pass through the queue (and any run still due with it) before counting.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (runs.load() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    std::promise<void> drained;
    serialAsync(*queue, [&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(runs.load(), 2) << "1000 rings while the handler ran make exactly one more run";
    EXPECT_FALSE(wrongThread.load());
}

TEST(SerialQueue, DestroyedByItsOwnTaskFinishesThatTaskSafely) {
    auto queue = makeSerialQueue("test.self");
    std::promise<void> done;
    std::vector<int> afterDrop;
    serialAsync(*queue, [&] {
        queue.reset();  // the last owner lets go on the queue's own thread
        afterDrop.assign(64, 7);  // the task still runs to its end
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(queue, nullptr);
    EXPECT_EQ(afterDrop.size(), 64u);
}

TEST(SerialQueue, DestructionWaitsForTheRunningTaskAndRunsNoFurtherOne) {
    auto queue = makeSerialQueue("test.drop");
    std::promise<void> started;
    std::atomic<bool> firstFinished{false};
    std::atomic<bool> secondRan{false};
    serialAsync(*queue, [&] {
        started.set_value();
        std::this_thread::sleep_for(50ms);
        firstFinished = true;
    });
    serialAsync(*queue, [&] { secondRan = true; });
    started.get_future().wait();
    queue.reset();
    EXPECT_TRUE(firstFinished.load());
    EXPECT_FALSE(secondRan.load());
}

TEST(UtilityQueue, RunsOffTheMainThreadAndOneBlockedTaskHoldsNoOtherBack) {
    const std::thread::id self = std::this_thread::get_id();
    std::promise<std::thread::id> blockedThread;
    std::promise<void> unblock;
    std::shared_future<void> unblocked = unblock.get_future().share();
    std::promise<void> blockerDone;
    utilityAsync([&, unblocked] {
        blockedThread.set_value(std::this_thread::get_id());
        unblocked.wait();  // like the stdin reader, blocked for as long as it likes
        blockerDone.set_value();
    });
    std::promise<std::thread::id> secondThread;
    utilityAsync([&] { secondThread.set_value(std::this_thread::get_id()); });

    auto second = secondThread.get_future();
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready) << "a blocked utility task held the next back";
    auto blocked = blockedThread.get_future();
    ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
    EXPECT_NE(second.get(), self);
    EXPECT_NE(blocked.get(), self);
    unblock.set_value();
    EXPECT_EQ(blockerDone.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace vesko::platform
