// The simulated audio system behaves as the program's tests assume Core Audio does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/queues_testing.h"
#include "platform/queues.h"
#include "platform/sim/scenario.h"
#include "platform/sim/simulator.h"
#include "support/uuid_text.h"

namespace vesko::sim {
namespace {

using ::testing::ElementsAre;
using platform::kProcessObjectList;
using platform::PropertyAddress;

class Simulator : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
};

TEST_F(Simulator, ListReadFillsWhatFitsAndWritesBackTheBytesFilled) {
    setProcesses({{10, 1}, {11, 2}, {12, 3}});
    std::uint32_t size = 0;
    ASSERT_EQ(platform::getPropertyDataSize(kSystemObject, {kProcessObjectList}, &size), 0);
    EXPECT_EQ(size, 12u);

    ObjectID ids[4] = {0, 0, 0, 0};
    std::uint32_t io = 8;  // room for two
    ASSERT_EQ(platform::getPropertyData(kSystemObject, {kProcessObjectList}, &io, ids), 0);
    EXPECT_EQ(io, 8u);
    EXPECT_THAT(ids, ElementsAre(10, 11, 0, 0));

    io = 16;  // more room than the list needs
    ASSERT_EQ(platform::getPropertyData(kSystemObject, {kProcessObjectList}, &io, ids), 0);
    EXPECT_EQ(io, 12u);
    EXPECT_THAT(ids, ElementsAre(10, 11, 12, 0));
}

TEST_F(Simulator, ListChangesBetweenSizeQueryAndRead) {
    setProcesses({{10, 1}});
    changeProcessesAfterNextSizeQuery({{20, 5}, {21, 6}});
    std::uint32_t size = 0;
    ASSERT_EQ(platform::getPropertyDataSize(kSystemObject, {kProcessObjectList}, &size), 0);
    EXPECT_EQ(size, 4u);  // answered for the old list
    ObjectID id = 0;
    std::uint32_t io = 4;
    ASSERT_EQ(platform::getPropertyData(kSystemObject, {kProcessObjectList}, &io, &id), 0);
    EXPECT_EQ(id, 20u);
    std::int32_t pid = 0;
    io = 4;
    EXPECT_EQ(platform::getPropertyData(10, {platform::kProcessPID}, &io, &pid), kBadObject);  // gone
}

TEST_F(Simulator, ProcessPropertiesAndTheirFaults) {
    setProcesses({{10, 501, "com.example.a", 2}, {11, 502, std::nullopt, 0}});
    std::int32_t pid = 0;
    std::uint32_t io = 4;
    ASSERT_EQ(platform::getPropertyData(10, {platform::kProcessPID}, &io, &pid), 0);
    EXPECT_EQ(pid, 501);
    std::uint32_t piri = 0;
    ASSERT_EQ(platform::getPropertyData(10, {platform::kProcessIsRunningInput}, &io, &piri), 0);
    EXPECT_EQ(piri, 2u);
    io = 3;
    EXPECT_EQ(platform::getPropertyData(10, {platform::kProcessPID}, &io, &pid), kBadPropertySize);

    std::optional<std::string> text;
    ASSERT_EQ(platform::copyStringProperty(10, {platform::kProcessBundleID}, &text), 0);
    EXPECT_EQ(text, "com.example.a");
    text = "stale";
    ASSERT_EQ(platform::copyStringProperty(11, {platform::kProcessBundleID}, &text), 0);
    EXPECT_EQ(text, std::nullopt);

    setPropertyFault(10, platform::kProcessBundleID, {.nullString = true});
    ASSERT_EQ(platform::copyStringProperty(10, {platform::kProcessBundleID}, &text), 0);
    EXPECT_EQ(text, std::nullopt);
    setPropertyFault(10, platform::kProcessPID, {.status = -7});
    io = 4;
    EXPECT_EQ(platform::getPropertyData(10, {platform::kProcessPID}, &io, &pid), -7);
    EXPECT_EQ(platform::getPropertyDataSize(10, {platform::kProcessPID}, &io), -7);
    setPropertyFault(kSystemObject, kProcessObjectList, {.zeroSize = true});
    io = 99;
    EXPECT_EQ(platform::getPropertyDataSize(kSystemObject, {kProcessObjectList}, &io), 0);
    EXPECT_EQ(io, 0u);
}

TEST_F(Simulator, BundleBytesBecomeValidUtf8) {
    setProcesses({{10, 1, std::string("a\xFF" "b", 3)}});
    std::optional<std::string> text;
    ASSERT_EQ(platform::copyStringProperty(10, {platform::kProcessBundleID}, &text), 0);
    EXPECT_EQ(text, "a\xEF\xBF\xBD" "b");
}

TEST_F(Simulator, OperationFaultsCountSkipsAndTimes) {
    failOperation(Op::CreateAggregateDevice, -50, 1, 1);
    platform::AggregateDeviceDescription description;
    ObjectID device = 0;
    EXPECT_EQ(platform::createAggregateDevice(description, &device), 0);
    ObjectID failed = 0;
    EXPECT_EQ(platform::createAggregateDevice(description, &failed), -50);
    EXPECT_EQ(failed, 0u);  // nothing written on failure
    EXPECT_EQ(platform::createAggregateDevice(description, &device), 0);
}

TEST_F(Simulator, CreatedIdsSkipProcessIdsAndTeardownIsJournaledInOrder) {
    setProcesses({{101, 7}, {102, 8}});
    auto description = platform::makeMonoGlobalTapExcluding({101});
    platform::tapDescriptionSetUUID(*description, "U");
    ObjectID tap = 0, device = 0;
    ASSERT_EQ(platform::createProcessTap(*description, &tap), 0);
    platform::AggregateDeviceDescription aggregate;
    aggregate.taps = {{"U", true}};
    ASSERT_EQ(platform::createAggregateDevice(aggregate, &device), 0);
    EXPECT_EQ(tap, 103u);
    EXPECT_EQ(device, 104u);
    auto queue = platform::makeSerialQueue("test-io");
    platform::IOProcID proc = 0;
    ASSERT_EQ(platform::createIOProc(&proc, device, queue, [](const platform::AudioTimeStamp&, const platform::AudioBufferList&) {}), 0);
    ASSERT_EQ(platform::deviceStart(device, proc), 0);
    platform::tapDescriptionSetProcesses(*description, {101, 102});
    ASSERT_EQ(platform::setTapDescription(tap, {platform::kTapDescription}, *description), 0);
    platform::deviceStop(device, proc);
    platform::destroyIOProc(device, proc);
    platform::destroyAggregateDevice(device);
    platform::destroyProcessTap(tap);
    EXPECT_EQ(platform::destroyProcessTap(tap), kBadObject);

    EXPECT_THAT(journalWithoutReads(),
                ElementsAre("createProcessTap [101] -> 103", "createAggregateDevice -> 104", "createIOProc 104 -> 1",
                            "deviceStart 104 1", "setTapDescription 103 [101,102]", "deviceStop 104 1",
                            "destroyIOProc 104 1", "destroyAggregateDevice 104", "destroyProcessTap 103",
                            "destroyProcessTap 103 fails " + std::to_string(kBadObject)));
    ASSERT_EQ(taps().size(), 1u);
    EXPECT_EQ(taps()[0].description.processes, std::vector<ObjectID>{101});
    EXPECT_EQ(taps()[0].description.uuid, "U");
    ASSERT_EQ(taps()[0].descriptionWrites.size(), 1u);
    EXPECT_EQ(taps()[0].descriptionWrites[0].processes, (std::vector<ObjectID>{101, 102}));
    EXPECT_EQ(aggregates()[0].description.taps[0].uid, "U");
}

TEST_F(Simulator, TapFormatIsReadableOnLiveTapsOnly) {
    auto description = platform::makeMonoGlobalTapExcluding({});
    ObjectID tap = 0;
    ASSERT_EQ(platform::createProcessTap(*description, &tap), 0);
    platform::StreamFormat format;
    std::uint32_t io = sizeof format;
    ASSERT_EQ(platform::getPropertyData(tap, {platform::kTapFormat}, &io, &format), 0);
    const platform::StreamFormat expected = defaultTapFormat();
    EXPECT_EQ(std::memcmp(&format, &expected, sizeof format), 0);
    platform::destroyProcessTap(tap);
    EXPECT_EQ(platform::getPropertyData(tap, {platform::kTapFormat}, &io, &format), kBadObject);
}

TEST_F(Simulator, InputRunsOnTheProgramsQueueAndOnlyWhileStarted) {
    platform::AggregateDeviceDescription aggregate;
    ObjectID device = 0;
    ASSERT_EQ(platform::createAggregateDevice(aggregate, &device), 0);
    auto queue = platform::makeSerialQueue("test-io");
    std::thread::id queueThread;
    platform::serialAsync(*queue, [&queueThread] { queueThread = std::this_thread::get_id(); });

    std::atomic<bool> wrongThread = false;
    std::vector<std::vector<float>> seen;  // written on the queue, read after waitForIO
    platform::IOProcID proc = 0;
    ASSERT_EQ(platform::createIOProc(&proc, device, queue,
                                     [&](const platform::AudioTimeStamp&, const platform::AudioBufferList& list) {
                                         if (std::this_thread::get_id() != queueThread) wrongThread = true;
                                         std::vector<float> first;
                                         for (std::uint32_t i = 0; i < list.numberBuffers; ++i) {
                                             const auto& b = platform::bufferAt(list, i);
                                             first.push_back(b.data ? static_cast<const float*>(b.data)[0] : -1.0f);
                                             first.push_back(static_cast<float>(b.dataByteSize));
                                         }
                                         seen.push_back(first);
                                     }),
              0);
    EXPECT_FALSE(deliverInput({{1, {0.5f}}}));  // not started
    ASSERT_EQ(platform::deviceStart(device, proc), 0);
    EXPECT_TRUE(deliverInput({{1, {0.25f, 0.5f}}, {1, {}, 6, true}}));
    EXPECT_TRUE(deliverInput({}));
    ASSERT_TRUE(waitForIO());
    EXPECT_FALSE(wrongThread);
    EXPECT_THAT(seen, ElementsAre(std::vector<float>{0.25f, 8.0f, -1.0f, 6.0f}, std::vector<float>{}));
}

TEST_F(Simulator, AStalledIOProcCallsNoMoreWhileItsClockRunsOn) {
    platform::AggregateDeviceDescription aggregate;
    ObjectID device = 0;
    ASSERT_EQ(platform::createAggregateDevice(aggregate, &device), 0);
    auto queue = platform::makeSerialQueue("test-io");
    std::vector<double> sampleTimes;  // written on the queue, read after waitForIO
    std::vector<std::int64_t> hostTimes;
    platform::IOProcID proc = 0;
    ASSERT_EQ(platform::createIOProc(&proc, device, queue,
                                     [&](const platform::AudioTimeStamp& time, const platform::AudioBufferList&) {
                                         sampleTimes.push_back(time.sampleTime);
                                         hostTimes.push_back(platform::hostTimeToNsec(time.hostTime));
                                     }),
              0);
    ASSERT_EQ(platform::deviceStart(device, proc), 0);
    const std::vector<Buffer> cycle{{1, std::vector<float>(480, 0.5f)}};
    EXPECT_TRUE(deliverInput(cycle));
    stallIO(std::chrono::milliseconds(200));
    EXPECT_TRUE(deliverInput(cycle));
    EXPECT_TRUE(deliverInput(cycle));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_TRUE(deliverInput(cycle));
    ASSERT_TRUE(waitForIO());
    EXPECT_THAT(sampleTimes, ElementsAre(0.0, 1440.0)) << "two cycles' time passed without a call";
    ASSERT_EQ(hostTimes.size(), 2u);
    EXPECT_EQ(hostTimes[1] - hostTimes[0], 30'000'000);
}

TEST_F(Simulator, ListenersRunOnTheMainQueueWhenTheListChanges) {
    int runs = 0;
    ASSERT_EQ(platform::addPropertyListener(kSystemObject, {kProcessObjectList}, [&runs] { ++runs; }), 0);
    changeProcesses({{10, 1}});
    EXPECT_EQ(runs, 0);  // queued, not called in place
    platform::testing::runMainQueueUntilIdle();
    EXPECT_EQ(runs, 1);
    setProcesses({});
    platform::testing::runMainQueueUntilIdle();
    EXPECT_EQ(runs, 1);
}

TEST_F(Simulator, SystemLayerIsScripted) {
    EXPECT_EQ(platform::runningSystemVersion().minor, 2);
    setVersion({13, 6, 1});
    setVersionTestPasses(false);
    setPermission("denied");
    EXPECT_EQ(platform::runningSystemVersion().major, 13);
    EXPECT_FALSE(platform::versionTestPasses());
    EXPECT_EQ(permissionAsks(), 0);
    EXPECT_EQ(platform::audioCapturePermission(), "denied");
    EXPECT_EQ(permissionAsks(), 1);
    scriptUUIDs({"AAAA"});
    EXPECT_EQ(platform::newUUID(), "AAAA");
    const std::string real = platform::newUUID();
    const std::string another = platform::newUUID();
    for (const std::string& id : {real, another}) {
        EXPECT_TRUE(testing::isUuidText(id)) << id;
        EXPECT_EQ(id[14], '4') << "a random (version 4) UUID: " << id;
        EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << "the RFC 4122 variant: " << id;
    }
    EXPECT_NE(real, another);
}

TEST(Scenario, ParsesEveryLineKind) {
    const Scenario s = parseScenario(R"(# a comment
version 13 6 0
supported no
permission denied
uuid 11111111-2222-3333-4444-555555555555
journal /tmp/j
tap-format 44100 lpcm 0x9 8 1 8 2 32
fail createAggregateDevice -50 1 2
property 10 ppid status 5
property 11 pbid null-string
process 10 501 "a b\"\\\n\x80" 1
process 11 -1 null 0
at 500
process 12 7 "" 2
at 900
io 100 3 20
buffer 2 floats 0.5 -1
buffer 1 null 16
io 5
same-program 4001
same-program 4002
program-bundle "com.vesko.audio"
after createProcessTap
process 13 8 "c" 0
)");
    EXPECT_EQ(s.version.major, 13);
    EXPECT_FALSE(s.supported);
    EXPECT_EQ(s.permission, "denied");
    EXPECT_EQ(s.uuids.size(), 1u);
    EXPECT_EQ(s.journalPath, "/tmp/j");
    ASSERT_TRUE(s.tapFormat);
    EXPECT_EQ(s.tapFormat->sampleRate, 44100);
    EXPECT_EQ(s.tapFormat->formatID, platform::kFormatLinearPCM);
    EXPECT_EQ(s.tapFormat->formatFlags, 9u);
    EXPECT_EQ(s.tapFormat->bitsPerChannel, 32u);
    ASSERT_EQ(s.faults.size(), 1u);
    EXPECT_EQ(s.faults[0].op, Op::CreateAggregateDevice);
    EXPECT_EQ(s.faults[0].status, -50);
    EXPECT_EQ(s.faults[0].count, 2);
    ASSERT_EQ(s.propertyFaults.size(), 2u);
    EXPECT_EQ(s.propertyFaults[0].fault.status, 5);
    EXPECT_TRUE(s.propertyFaults[1].fault.nullString);
    ASSERT_EQ(s.processes.size(), 2u);
    EXPECT_EQ(s.processes[0].bundle, std::string("a b\"\\\n\x80"));
    EXPECT_EQ(s.processes[1].pid, -1);
    EXPECT_EQ(s.processes[1].bundle, std::nullopt);
    ASSERT_EQ(s.changes.size(), 2u);
    EXPECT_EQ(s.changes[0].atMs, 500);
    EXPECT_EQ(s.changes[0].processes[0].bundle, "");
    EXPECT_TRUE(s.changes[1].processes.empty());
    ASSERT_EQ(s.deliveries.size(), 2u);
    EXPECT_EQ(s.deliveries[0].times, 3);
    EXPECT_EQ(s.deliveries[0].intervalMs, 20);
    ASSERT_EQ(s.deliveries[0].buffers.size(), 2u);
    EXPECT_EQ(s.deliveries[0].buffers[0].samples, (std::vector<float>{0.5f, -1.0f}));
    EXPECT_TRUE(s.deliveries[0].buffers[1].nullData);
    EXPECT_EQ(s.deliveries[0].buffers[1].byteSize, 16u);
    EXPECT_TRUE(s.deliveries[1].buffers.empty());
    EXPECT_EQ(s.sameProgramPids, (std::vector<std::int32_t>{4001, 4002}));
    EXPECT_EQ(s.programBundle, "com.vesko.audio");
    ASSERT_EQ(s.callChanges.size(), 1u);
    EXPECT_EQ(s.callChanges[0].op, Op::CreateProcessTap);
    ASSERT_EQ(s.callChanges[0].processes.size(), 1u);
    EXPECT_EQ(s.callChanges[0].processes[0].object, 13u);
}

TEST_F(Simulator, ListChangeAfterACallHappensOnceAfterItsFirstSuccess) {
    setProcesses({{10, 1, "a"}});
    changeProcessesAfter(Op::CreateProcessTap, {{11, 2, "b"}});
    int listenerRuns = 0;
    ASSERT_EQ(platform::addPropertyListener(kSystemObject, {kProcessObjectList}, [&] { ++listenerRuns; }), 0);
    failOperation(Op::CreateProcessTap, -50, 0, 1);
    auto description = platform::makeMonoGlobalTapExcluding({});
    ObjectID tap = 0;
    ASSERT_NE(platform::createProcessTap(*description, &tap), 0);
    platform::testing::runMainQueueUntilIdle();
    EXPECT_EQ(processes().at(0).object, 10u) << "not after a failed call";
    ASSERT_EQ(platform::createProcessTap(*description, &tap), 0);
    platform::testing::runMainQueueUntilIdle();
    EXPECT_EQ(processes().at(0).object, 11u);
    EXPECT_EQ(listenerRuns, 1);
    setProcesses({{10, 1, "a"}});
    ASSERT_EQ(platform::createProcessTap(*description, &tap), 0);
    EXPECT_EQ(processes().at(0).object, 10u) << "once only";
}

TEST(Scenario, ParsesEventsAndTheListAfterARestart) {
    const Scenario s = parseScenario(R"(
event 10 format 24000 lpcm 0x21 4 1 4 2 32
event 20 skip 480
event 30 overload 960
event 40 die
event 45 stall 2000
event 50 restart
process 30 7 "a" 0
process 31 8 null 0
)");
    ASSERT_EQ(s.events.size(), 6u);
    EXPECT_EQ(s.events[0].kind, ScenarioEvent::Kind::format);
    EXPECT_EQ(s.events[0].format.sampleRate, 24000);
    EXPECT_EQ(s.events[0].format.formatFlags, 0x21u);
    EXPECT_EQ(s.events[1].kind, ScenarioEvent::Kind::skip);
    EXPECT_EQ(s.events[1].frames, 480u);
    EXPECT_EQ(s.events[2].kind, ScenarioEvent::Kind::overload);
    EXPECT_EQ(s.events[3].kind, ScenarioEvent::Kind::die);
    EXPECT_EQ(s.events[4].kind, ScenarioEvent::Kind::stall);
    EXPECT_EQ(s.events[4].durationMs, 2000);
    EXPECT_EQ(s.events[5].atMs, 50);
    ASSERT_EQ(s.events[5].processes.size(), 2u) << "the process lines after a restart are its list";
    EXPECT_EQ(s.events[5].processes[1].object, 31u);
    EXPECT_TRUE(s.processes.empty());
}

TEST(Scenario, ProcessLinesAfterLaterEventsStillJoinTheLastList) {
    // The lists grow while the file is read: lines that follow many other events must still land
    // in the list of the restart before them.
    std::string text = "event 50 restart\nprocess 30 7 \"a\" 0\n";
    for (int i = 0; i < 40; ++i) text += "event " + std::to_string(60 + i) + " die\n";
    text += "process 31 8 \"b\" 0\nat 200\nprocess 32 9 \"c\" 0\n";
    const Scenario s = parseScenario(text);
    ASSERT_EQ(s.events.size(), 41u);
    ASSERT_EQ(s.events[0].processes.size(), 2u);
    EXPECT_EQ(s.events[0].processes[1].object, 31u);
    ASSERT_EQ(s.changes.size(), 1u);
    ASSERT_EQ(s.changes[0].processes.size(), 1u);
    EXPECT_EQ(s.changes[0].processes[0].object, 32u);
}

TEST(Scenario, TimelineChangesTheListAndFeedsTheStartedDevice) {
    startScenario(parseScenario(R"(
process 10 1 "a" 0
at 30
process 11 2 "b" 1
io 0 3 10
buffer 1 floats 0.5
)"));
    int listenerRuns = 0;
    ASSERT_EQ(platform::addPropertyListener(kSystemObject, {kProcessObjectList}, [&] { ++listenerRuns; }), 0);
    platform::AggregateDeviceDescription aggregate;
    ObjectID device = 0;
    ASSERT_EQ(platform::createAggregateDevice(aggregate, &device), 0);
    auto queue = platform::makeSerialQueue("test-io");
    std::atomic<int> lists = 0;
    platform::IOProcID proc = 0;
    ASSERT_EQ(platform::createIOProc(&proc, device, queue, [&](const platform::AudioTimeStamp&, const platform::AudioBufferList& l) {
                  if (l.numberBuffers == 1 && static_cast<const float*>(platform::bufferAt(l, 0).data)[0] == 0.5f) ++lists;
              }),
              0);
    ASSERT_EQ(platform::deviceStart(device, proc), 0);
    for (int i = 0; i < 100 && (lists < 3 || listenerRuns == 0); ++i) platform::testing::runMainQueueFor(std::chrono::milliseconds(10));
    ASSERT_TRUE(waitForIO());
    EXPECT_EQ(lists, 3);
    EXPECT_EQ(listenerRuns, 1);
    ASSERT_EQ(processes().size(), 1u);
    EXPECT_EQ(processes()[0].object, 11u);
    reset();
}

TEST(Scenario, RejectsBadLinesNamingTheLine) {
    for (const char* text : {"process 1 2 unquoted 0", "bogus", "fail noSuchCall 1", "buffer 1 floats 1",
                             "process 1 2 \"open 0", "version 1 x 3", "after noSuchCall", "after",
                             "same-program x", "program-bundle com.vesko.audio", "program-bundle null",
                             "event 5 bogus", "event 5 skip", "event 5 format 48000"}) {
        try {
            parseScenario(std::string("\n") + text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const ScenarioError& e) {
            EXPECT_THAT(e.what(), ::testing::StartsWith("line 2: ")) << text;
        }
    }
}

}  // namespace
}  // namespace vesko::sim
