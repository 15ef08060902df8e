// SystemTap over the Core Audio backend and the simulated audio system: start's order of creation,
// stop's order of release, the descriptions it hands over, the IO callback, and the live upkeep of
// the exclusion list. Failures of start end the process; the whole-process tests cover those.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/queues_testing.h"
#include "platform/sim/simulator.h"
#include "support/buffer_list.h"
#include "support/captured_writes.h"
#include "support/uuid_text.h"
#include "platform/coreaudio/aggregate_description.h"
#include "tap/system_tap.h"

namespace vesko {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::CapturedWrites;
using testing::floatsOf;

const std::int32_t kOwnPid = ::getpid();
const std::int32_t kParentPid = ::getppid();
// Other processes get pids above any system's pid_max: the rule excludes this test's parent, whose
// pid can be anything (4242 once, in a fresh container).

class SystemTapTest : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override {
        platform::testing::runMainQueueUntilIdle();
        sim::reset();
    }

    std::shared_ptr<SystemTap> started(std::vector<std::string> excludes = {}) {
        auto tap = std::make_shared<SystemTap>(std::move(excludes));
        tap->start();
        return tap;
    }
    // Waits until stdout holds at least `bytes` bytes: the delivery hands frames on by itself.
    bool written(std::size_t bytes) {
        for (int i = 0; i < 500 && writes.snapshot(1).size() < bytes; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return writes.snapshot(1).size() >= bytes;
    }
    // The calls that create, change or release something, without the property reads.
    std::vector<std::string> calls() { return sim::journalWithoutReads(); }

    CapturedWrites writes;
};

TEST_F(SystemTapTest, StartCreatesInOrderAndAnnounces) {
    sim::setProcesses({{10, kOwnPid, "org.vesko.self"}, {12, 40004242, "com.example.player"}});
    auto tap = started();
    EXPECT_THAT(calls(), ElementsAre("addPropertyListener 1 prs#", "createProcessTap [10] -> 101",
                                     "createAggregateDevice -> 102", "createIOProc 102 -> 1", "deviceStart 102 1",
                                     "addPropertyListener 101 tfmt", "addPropertyListener 102 nsrt",
                                     "addPropertyListener 102 livn", "addPropertyListener 1 srst"));
    EXPECT_EQ(tap->excluded, std::vector<platform::ProcessID>{10});
    EXPECT_EQ(writes.bytes(2), R"({"channels":2,"event":"started","sampleRate":48000.0})"
                               "\n");
    EXPECT_TRUE(writes.bytes(1).empty());
    ASSERT_EQ(sim::ioProcs().size(), 1u);
    EXPECT_NE(sim::ioProcs()[0].queue, tap->ioQueue.get()) << "IO never waits for the queue that writes stdout";
}

TEST_F(SystemTapTest, DescriptionsTieTheTapToItsPrivateDevice) {
    auto first = started();
    first->stop();
    auto second = started();
    const auto taps = sim::taps();
    const auto aggregates = sim::aggregates();
    ASSERT_EQ(taps.size(), 2u);
    ASSERT_EQ(aggregates.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const platform::TapDescription& tap = taps[i].description;
        const platform::AggregateDeviceDescription& device = aggregates[i].description;
        EXPECT_TRUE(tap.mono && tap.global);
        EXPECT_EQ(tap.name, "VESKO meeting recording");
        EXPECT_EQ(device.name, tap.name);
        EXPECT_TRUE(tap.isPrivate);
        EXPECT_EQ(tap.muteBehavior, 0);
        EXPECT_TRUE(testing::isUuidText(tap.uuid)) << tap.uuid;
        ASSERT_EQ(device.taps.size(), 1u);
        EXPECT_EQ(device.taps[0].uid, tap.uuid);
        EXPECT_TRUE(device.taps[0].drift);
        const std::string prefix = kAggregateUIDPrefix;
        ASSERT_EQ(device.uid.rfind(prefix, 0), 0u) << device.uid;
        const std::string deviceUUID = device.uid.substr(prefix.size());
        EXPECT_TRUE(testing::isUuidText(deviceUUID)) << device.uid;
        EXPECT_NE(deviceUUID, tap.uuid);
        EXPECT_TRUE(device.isPrivate && device.tapAutoStart && !device.stacked && device.subdevices.empty());
    }
    EXPECT_NE(aggregates[0].description.uid, aggregates[1].description.uid);
}

TEST_F(SystemTapTest, StopReleasesInReverseOrderOnce) {
    auto tap = started();
    const std::size_t before = calls().size();
    tap->stop();
    tap->stop();
    const auto all = calls();
    EXPECT_THAT(std::vector<std::string>(all.begin() + long(before), all.end()),
                ElementsAre("deviceStop 102 1", "destroyIOProc 102 1", "destroyAggregateDevice 102", "destroyProcessTap 101"));
}

TEST_F(SystemTapTest, StopBeforeStartMakesNoCall) {
    SystemTap tap({});
    tap.stop();
    EXPECT_TRUE(sim::journal().empty());
}

TEST_F(SystemTapTest, FailedReleasesStillClearEveryId) {
    auto tap = started();
    for (sim::Op op : {sim::Op::DeviceStop, sim::Op::DestroyIOProc, sim::Op::DestroyAggregateDevice, sim::Op::DestroyProcessTap})
        sim::failOperation(op, -50);
    tap->stop();
    const std::size_t after = calls().size();
    tap->stop();
    EXPECT_EQ(calls().size(), after) << "every id was cleared";
}

TEST_F(SystemTapTest, ZeroChannelsCountAsOne) {
    platform::StreamFormat format = sim::defaultTapFormat();
    format.channelsPerFrame = 0;
    format.formatFlags = platform::kFormatFlagIsFloat;  // interleaved
    sim::setTapFormat(format);
    auto tap = started();
    EXPECT_THAT(writes.bytes(2), HasSubstr(R"("channels":1)"));
    ASSERT_TRUE(sim::deliverInput({{1, {0.5f, -0.5f, 0.25f}}}));
    ASSERT_TRUE(written(12));
    EXPECT_EQ(floatsOf(writes.bytes(1)), (std::vector<float>{0.5f, -0.5f, 0.25f})) << "one channel: passed through";
}

TEST_F(SystemTapTest, NonFiniteSampleRateSkipsTheLineAndKeepsRunning) {
    platform::StreamFormat format = sim::defaultTapFormat();
    format.sampleRate = std::numeric_limits<double>::infinity();
    sim::setTapFormat(format);
    auto tap = started();
    EXPECT_TRUE(writes.bytes(2).empty());
    EXPECT_THAT(sim::listeners(),
                ::testing::Contains(std::make_pair(platform::kSystemObject, platform::kProcessObjectList)))
        << "the listener is installed all the same";
}

TEST_F(SystemTapTest, IOCallbackAveragesOnTheQueueAndStopsWithTheObject) {
    auto tap = started();  // default format: 2 channels, non-interleaved
    ASSERT_TRUE(sim::deliverInput({{1, {0.5f, 1.0f}}, {1, {0.25f, 0.0f}}}));
    ASSERT_TRUE(written(8));
    EXPECT_EQ(floatsOf(writes.bytes(1)), (std::vector<float>{0.375f, 0.5f}));

    writes.clear();
    tap.reset();  // the owners let go; the callback holds only a weak reference
    ASSERT_TRUE(sim::deliverInput({{1, {0.5f, 1.0f}}, {1, {0.25f, 0.0f}}}));
    ASSERT_TRUE(sim::waitForIO());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the delivery's own flush
    EXPECT_TRUE(writes.bytes(1).empty()) << "a late callback writes nothing";
}

// ---- the excluded list ----

TEST_F(SystemTapTest, ExcludedListIsAscendingAndAlwaysHoldsSelfAndParent) {
    sim::setProcesses({{30, 7001, "com.example.recorder.helper"},
                       {5, kParentPid, "com.example.parent"},
                       {20, kOwnPid, std::nullopt},
                       {25, -1, std::nullopt},
                       {40, 7002, "com.example.recorder"},
                       {8, 7003, "com.example.other"},
                       {9, 7004, "COM.EXAMPLE.RECORDER"}});
    SystemTap tap({"com.example.recorder"});
    EXPECT_EQ(tap.currentExcluded(), (std::vector<platform::ProcessID>{5, 20, 30, 40}));
    SystemTap plain({});
    EXPECT_EQ(plain.currentExcluded(), (std::vector<platform::ProcessID>{5, 20}));
}

TEST_F(SystemTapTest, AnotherHelperRunningThisProgramIsAlwaysExcluded) {
    sim::markRunningThisProgram(40007001);
    sim::setThisProgramBundle("com.vesko.audio");
    sim::setProcesses({{30, 40007001, std::nullopt}, {31, 40007002, "com.vesko.audio"}, {32, 40007003, "com.example.a"}});
    EXPECT_EQ(SystemTap({}).currentExcluded(), (std::vector<platform::ProcessID>{30, 31}));
}

TEST_F(SystemTapTest, UnreadableCatalogueExcludesNothing) {
    sim::setProcesses({{20, kOwnPid, "x"}});
    sim::setPropertyFault(sim::kSystemObject, platform::kProcessObjectList, {.status = -1});
    EXPECT_TRUE(SystemTap({"x"}).currentExcluded().empty());
}

// ---- a list change while start runs ----

// The process list changes right after one of start's calls: after the list read, at the tap's
// creation, once the device runs. Each time the new excluded process must reach the tap, through
// the listener, without a later change to prompt it.
class ChangeDuringStart : public SystemTapTest, public ::testing::WithParamInterface<sim::Op> {};

TEST_P(ChangeDuringStart, IsHonouredOnceStartReturns) {
    const std::vector<sim::Process> base{{10, kOwnPid, "org.vesko.self"}, {12, 40004242, "com.example.player"}};
    auto joined = base;
    joined.push_back({14, 40005151, "com.example.excluded.app"});
    sim::setProcesses(base);
    sim::changeProcessesAfter(GetParam(), joined);
    auto tap = started({"com.example.excluded"});
    EXPECT_EQ(sim::taps().at(0).description.processes, std::vector<platform::ObjectID>{10}) << "the list read before";
    platform::testing::runMainQueueUntilIdle();
    EXPECT_EQ(tap->excluded, (std::vector<platform::ProcessID>{10, 14}));
    EXPECT_THAT(calls(), ::testing::Contains("setTapDescription 101 [10,14]"));
}

INSTANTIATE_TEST_SUITE_P(After, ChangeDuringStart,
                         ::testing::Values(sim::Op::GetPropertyData, sim::Op::CreateProcessTap, sim::Op::DeviceStart),
                         [](const auto& info) { return std::string(sim::opName(info.param)); });

// ---- live exclusion upkeep ----

class ExclusionTracking : public SystemTapTest {
protected:
    void SetUp() override {
        SystemTapTest::SetUp();
        sim::setProcesses(base);
        tap = started({"com.example.excluded"});
        writes.clear();
        mark = calls().size();
    }
    std::vector<std::string> callsSinceStart() {
        const auto all = calls();
        return {all.begin() + long(mark), all.end()};
    }
    void change(std::vector<sim::Process> processes) {
        sim::changeProcesses(std::move(processes));
        platform::testing::runMainQueueUntilIdle();
    }

    std::vector<sim::Process> base{{10, kOwnPid, "org.vesko.self"}, {12, 40004242, "com.example.player"}};
    std::shared_ptr<SystemTap> tap;
    std::size_t mark = 0;
};

TEST_F(ExclusionTracking, UnrelatedProcessJoiningOrLeavingChangesNothing) {
    auto joined = base;
    joined.push_back({14, 40004343, "com.example.chat"});
    change(joined);
    change(base);
    EXPECT_TRUE(callsSinceStart().empty());
    EXPECT_TRUE(writes.bytes(2).empty());
}

TEST_F(ExclusionTracking, ExcludedProcessJoiningAndLeavingUpdatesTheTap) {
    auto joined = base;
    joined.insert(joined.begin(), {11, 40005151, "com.example.excluded.app"});
    change(joined);
    EXPECT_EQ(tap->excluded, (std::vector<platform::ProcessID>{10, 11}));
    change(base);
    EXPECT_EQ(tap->excluded, (std::vector<platform::ProcessID>{10}));
    EXPECT_THAT(callsSinceStart(), ElementsAre("setTapDescription 101 [10,11]", "setTapDescription 101 [10]"));
    const auto writesToTap = sim::taps()[0].descriptionWrites;
    ASSERT_EQ(writesToTap.size(), 2u);
    EXPECT_EQ(writesToTap[0].processes, (std::vector<platform::ObjectID>{10, 11}));
    EXPECT_EQ(writesToTap[0].uuid, sim::taps()[0].description.uuid) << "the same description object, changed";
    EXPECT_TRUE(writes.bytes(2).empty()) << "no event when the update succeeds";
}

TEST_F(ExclusionTracking, FailedUpdateWarnsOnceAndIsNotRetried) {
    sim::failOperation(sim::Op::SetTapDescription, -50);
    auto joined = base;
    joined.push_back({16, 40005151, "com.example.excluded"});
    change(joined);
    std::reverse(joined.begin(), joined.end());
    change(joined);  // the same processes again, in another order
    EXPECT_EQ(writes.bytes(2), R"({"event":"warning","message":"update excluded","status":-50})"
                               "\n");
    EXPECT_EQ(tap->excluded, (std::vector<platform::ProcessID>{10, 16})) << "kept although the update failed";
    EXPECT_EQ(callsSinceStart().size(), 1u);
}

TEST_F(ExclusionTracking, AnotherCatalogueOrderIsNoChange) {
    auto reordered = base;
    reordered.push_back({11, 40005151, "com.example.excluded.app"});
    change(reordered);
    const std::size_t updates = callsSinceStart().size();
    std::reverse(reordered.begin(), reordered.end());
    change(reordered);
    EXPECT_EQ(callsSinceStart().size(), updates);
}

TEST_F(ExclusionTracking, ListenerAfterTheObjectIsGoneDoesNothing) {
    const std::size_t everything = sim::journal().size();
    tap.reset();
    auto joined = base;
    joined.push_back({11, 40005151, "com.example.excluded.app"});
    change(joined);
    EXPECT_EQ(sim::journal().size(), everything) << "not even a catalogue read";
    EXPECT_TRUE(writes.bytes(2).empty());
}

}  // namespace
}  // namespace vesko
