// The Linux audio system seam against the private server: the process catalogue and its
// properties, the process-list listener, and taps with their links, relinking and delivery.
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "pipewire/audio_clients.h"
#include "pipewire/private_server.h"
#include "pipewire/signal_check.h"
#include "platform/coreaudio/core_audio_operations.h"
#include "platform/linux/main_loop_testing.h"
#include "platform/queues.h"

namespace vesko::pipewire_test {
namespace {

using namespace std::chrono_literals;
using namespace vesko::platform;
namespace harness = vesko::testing;
using harness::ChildProcess;
namespace mainQueue = vesko::platform::testing;

constexpr ObjectID kSystem = 1;

// Polls `condition`, serving the main queue in between, for at most `timeout`.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        mainQueue::runMainQueueFor(20ms);
    }
    return true;
}

std::vector<ObjectID> processList() {
    std::uint32_t size = 0;
    if (getPropertyDataSize(kSystem, {kProcessObjectList}, &size) != 0) return {};
    std::vector<ObjectID> ids(size / sizeof(ObjectID));
    if (getPropertyData(kSystem, {kProcessObjectList}, &size, ids.data()) != 0) return {};
    ids.resize(size / sizeof(ObjectID));
    return ids;
}

std::int32_t pidOf(ObjectID process) {
    std::int32_t pid = -1;
    std::uint32_t size = sizeof pid;
    return getPropertyData(process, {kProcessPID}, &size, &pid) == 0 ? pid : -1;
}

std::string bundleOf(ObjectID process) {
    std::optional<std::string> bundle;
    copyStringProperty(process, {kProcessBundleID}, &bundle);
    return bundle.value_or("");
}

std::optional<std::uint32_t> runningInput(ObjectID process) {
    std::uint32_t value = 0;
    std::uint32_t size = sizeof value;
    if (getPropertyData(process, {kProcessIsRunningInput}, &size, &value) != 0) return std::nullopt;
    return value;
}

ObjectID processOfPid(pid_t pid) {
    for (ObjectID id : processList())
        if (pidOf(id) == pid) return id;
    return kUnknownObject;
}

// A tone file per (left, right) pair, written once.
std::string toneFile(harness::Tone left, harness::Tone right) {
    static std::map<std::string, std::string> files;
    const std::string key = std::to_string(left.frequency) + "-" + std::to_string(left.amplitude) + "-" +
                            std::to_string(right.frequency) + "-" + std::to_string(right.amplitude);
    auto it = files.find(key);
    if (it != files.end()) return it->second;
    const std::string path = harness::scratchDirectory() + "/tone.wav";
    harness::writeToneWav(path, 60, left, right);
    return files[key] = path;
}

// A tap, its aggregate device and IO proc, collecting the channel average of every cycle.
class Capture {
public:
    explicit Capture(const std::vector<ObjectID>& excluded) : queue_(makeSerialQueue("test.io")) {
        description_ = makeMonoGlobalTapExcluding(excluded);
        tapDescriptionSetUUID(*description_, "TEST-" + std::to_string(++serial_));
        tapDescriptionSetName(*description_, "test capture");
        EXPECT_EQ(createProcessTap(*description_, &tap_), 0);
        AggregateDeviceDescription device;
        device.name = "test capture";
        device.uid = "test.device." + std::to_string(serial_);
        device.taps.push_back({tapDescriptionUUID(*description_), true});
        EXPECT_EQ(createAggregateDevice(device, &device_), 0);
        EXPECT_EQ(createIOProc(&proc_, device_, queue_,
                               [this](const AudioBufferList& input) {
                                   std::lock_guard<std::mutex> lock(mutex_);
                                   ++cycles_;
                                   buffers_ = input.numberBuffers;
                                   const AudioBuffer& left = bufferAt(input, 0);
                                   const AudioBuffer& right = bufferAt(input, 1);
                                   const auto* l = static_cast<const float*>(left.data);
                                   const auto* r = static_cast<const float*>(right.data);
                                   for (std::uint32_t i = 0; i < left.dataByteSize / sizeof(float); ++i)
                                       samples_.push_back((l[i] + r[i]) / 2);
                               }),
                  0);
        EXPECT_EQ(deviceStart(device_, proc_), 0);
    }
    ~Capture() {
        deviceStop(device_, proc_);
        destroyIOProc(device_, proc_);
        destroyAggregateDevice(device_);
        destroyProcessTap(tap_);
    }

    void exclude(const std::vector<ObjectID>& processes) {
        tapDescriptionSetProcesses(*description_, processes);
        EXPECT_EQ(setTapDescription(tap_, {kTapDescription}, *description_), 0);
    }
    std::vector<float> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(samples_, {});
    }
    std::size_t sampleCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_.size();
    }
    // Serves the main queue for `duration`, then returns what arrived meanwhile.
    std::vector<float> record(std::chrono::milliseconds duration) {
        take();
        mainQueue::runMainQueueFor(duration);
        return take();
    }
    ObjectID tap() const { return tap_; }
    std::uint32_t buffers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return buffers_;
    }

private:
    static inline int serial_ = 0;
    std::shared_ptr<SerialQueue> queue_;
    TapDescriptionRef description_;
    ObjectID tap_ = 0;
    ObjectID device_ = 0;
    IOProcID proc_ = 0;
    std::mutex mutex_;
    std::vector<float> samples_;
    std::uint64_t cycles_ = 0;
    std::uint32_t buffers_ = 0;
};

constexpr double kRate = 48000;

// ---------------------------------------------------------------------------------------------
// The process catalogue

struct BundleCase {
    const char* name;
    std::string properties;
    std::string bundle;
};

class BundleTest : public ::testing::TestWithParam<BundleCase> {};

TEST_P(BundleTest, PlayerIsListedWithItsPidAndBundleAndLeavesWhenItStops) {
    auto player = harness::startPlayer(toneFile({440, 0.1}, {440, 0.1}), GetParam().properties);
    ObjectID process = kUnknownObject;
    ASSERT_TRUE(eventually([&] {
        process = processOfPid(player->pid());
        return process != kUnknownObject && bundleOf(process) == GetParam().bundle;
    })) << "bundle read: " << bundleOf(process);
    EXPECT_EQ(runningInput(process), 0u);

    player->signal(SIGTERM);
    player->waitExit();
    EXPECT_TRUE(eventually([&] { return processOfPid(player->pid()) == kUnknownObject; }));
    EXPECT_NE(getPropertyData(process, {kProcessPID}, nullptr, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, BundleTest,
    ::testing::Values(BundleCase{"StreamApplicationId", R"(application.id = "org.example.player")", "org.example.player"},
                      BundleCase{"ProcessBinaryWhenNoId", "", "pw-cat"},
                      BundleCase{"QuotesAndBackslashes", R"(application.id = "org.\"q\\uo\"te\\")",
                                 "org.\"q\\uo\"te\\"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessCatalogue, UnknownObjectsAndPropertiesFailWithoutAnswer) {
    std::int32_t value = 0;
    std::uint32_t size = sizeof value;
    EXPECT_NE(getPropertyData(0x7FFFFFF0, {kProcessPID}, &size, &value), 0);
    EXPECT_NE(getPropertyData(kSystem, {kProcessPID}, &size, &value), 0);
    std::uint32_t small = 2;
    const ObjectID anyProcess = processList().at(0);
    EXPECT_NE(getPropertyData(anyProcess, {kProcessPID}, &small, &value), 0);
    std::optional<std::string> text;
    EXPECT_NE(copyStringProperty(0x7FFFFFF0, {kProcessBundleID}, &text), 0);
}

struct InputCase {
    const char* name;
    std::function<std::unique_ptr<ChildProcess>()> start;
    std::uint32_t runningInput;
};

class RunningInputTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(RunningInputTest, OnlyMicrophoneRecordersRunInput) {
    auto client = GetParam().start();
    ObjectID process = kUnknownObject;
    ASSERT_TRUE(eventually([&] { return (process = processOfPid(client->pid())) != kUnknownObject; }));
    if (GetParam().runningInput) {
        EXPECT_TRUE(eventually([&] { return runningInput(process) == 1u; }));
    } else {
        mainQueue::runMainQueueFor(1500ms);  // time enough to be linked and running
        EXPECT_EQ(runningInput(process), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clients, RunningInputTest,
    ::testing::Values(InputCase{"MicrophoneRecorder", [] { return harness::startMicrophoneRecorder(); }, 1},
                      InputCase{"SinkMonitorRecorder", [] { return harness::startSinkRecorder(); }, 0},
                      InputCase{"Player", [] { return harness::startPlayer(toneFile({440, 0.1}, {440, 0.1})); }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessListListener, RunsOnTheMainThreadWhenAClientComesAndGoes) {
    // Listeners are never removed: this one outlives the test and must not reach into its frame.
    struct Seen {
        int calls = 0;
        bool offMain = false;
    };
    static Seen seen;
    static const auto mainThread = std::this_thread::get_id();
    ASSERT_EQ(addPropertyListener(kSystem, {kProcessObjectList}, [] {
                  ++seen.calls;
                  seen.offMain |= std::this_thread::get_id() != mainThread;
              }),
              0);
    mainQueue::runMainQueueFor(300ms);
    seen.calls = 0;
    auto player = harness::startPlayer(toneFile({440, 0.1}, {440, 0.1}));
    ASSERT_TRUE(eventually([&] { return seen.calls > 0 && processOfPid(player->pid()) != kUnknownObject; }));
    seen.calls = 0;
    player->signal(SIGTERM);
    player->waitExit();
    EXPECT_TRUE(eventually([&] { return seen.calls > 0; }));
    EXPECT_FALSE(seen.offMain);
}

// ---------------------------------------------------------------------------------------------
// Taps

TEST(Tap, FormatIsTheGraphRateAsTwoNonInterleavedFloatChannels) {
    Capture capture({});
    StreamFormat format;
    std::uint32_t size = sizeof format;
    ASSERT_EQ(getPropertyData(capture.tap(), {kTapFormat}, &size, &format), 0);
    EXPECT_EQ(format.sampleRate, kRate);
    EXPECT_EQ(format.formatID, kFormatLinearPCM);
    EXPECT_EQ(format.formatFlags, kFormatFlagIsFloat | kFormatFlagIsNonInterleaved);
    EXPECT_EQ(format.channelsPerFrame, 2u);
    EXPECT_EQ(format.bitsPerChannel, 32u);
}

TEST(Tap, SilenceArrivesAsZerosAtTheGraphRate) {
    Capture capture({});
    mainQueue::runMainQueueFor(500ms);
    capture.take();
    const auto begin = std::chrono::steady_clock::now();
    mainQueue::runMainQueueFor(5s);
    const std::vector<float> samples = capture.take();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_NEAR(samples.size() / kRate, seconds, seconds * 0.02);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; }));
    EXPECT_EQ(capture.buffers(), 2u);
}

TEST(Tap, CapturesIncludedStreamsAndRelinksOnANewExclusionList) {
    auto first = harness::startPlayer(toneFile({440, 0.6}, {440, 0.2}), R"(application.id = "org.example.first")");
    auto second = harness::startPlayer(toneFile({1000, 0.5}, {1000, 0.5}), R"(application.id = "org.example.second")");
    ObjectID firstProcess = 0, secondProcess = 0;
    ASSERT_TRUE(eventually([&] {
        firstProcess = processOfPid(first->pid());
        secondProcess = processOfPid(second->pid());
        return firstProcess && secondProcess && bundleOf(secondProcess) == "org.example.second";
    }));

    Capture capture({secondProcess});
    mainQueue::runMainQueueFor(1s);
    std::vector<float> heard = capture.record(2s);
    ASSERT_GT(heard.size(), kRate);
    EXPECT_NEAR(harness::toneAmplitude(heard, kRate, 440), 0.4, 0.1);  // the average of 0.6 and 0.2
    EXPECT_LT(harness::toneAmplitude(heard, kRate, 1000), 0.01);

    capture.exclude({firstProcess});
    mainQueue::runMainQueueFor(1s);
    heard = capture.record(2s);
    EXPECT_LT(harness::toneAmplitude(heard, kRate, 440), 0.01);
    EXPECT_NEAR(harness::toneAmplitude(heard, kRate, 1000), 0.5, 0.1);
}


TEST(Tap, StreamsThatAppearLaterFollowTheExclusionListFromTheirFirstCycle) {
    // What the tap command does: on every process-list change, exclude by bundle prefix.
    auto capture = std::make_shared<Capture>(std::vector<ObjectID>{});
    ASSERT_EQ(addPropertyListener(kSystem, {kProcessObjectList}, [weak = std::weak_ptr<Capture>(capture)] {
                  auto capture = weak.lock();
                  if (!capture) return;
                  std::vector<ObjectID> excluded;
                  for (ObjectID id : processList())
                      if (bundleOf(id).rfind("org.example.excluded", 0) == 0) excluded.push_back(id);
                  capture->exclude(excluded);
              }),
              0);
    mainQueue::runMainQueueFor(500ms);
    capture->take();

    auto excluded = harness::startPlayer(toneFile({1000, 0.5}, {1000, 0.5}), R"(application.id = "org.example.excluded.late")");
    auto included = harness::startPlayer(toneFile({440, 0.5}, {440, 0.5}), R"(application.id = "org.example.included.late")");
    mainQueue::runMainQueueFor(3s);
    const std::vector<float> heard = capture->take();
    EXPECT_LT(harness::peakWindowAmplitude(heard, kRate, 1000), 0.02);
    EXPECT_NEAR(harness::toneAmplitude(harness::lastSeconds(heard, kRate, 1), kRate, 440), 0.5, 0.1);
}

}  // namespace
}  // namespace vesko::pipewire_test
