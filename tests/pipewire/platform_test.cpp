// The PipeWire audio backend against the private server: the process catalogue, the process-list
// listener, and system captures with their links, relinking, delivery and teardown.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture/capture_start.h"
#include "pipewire/audio_clients.h"
#include "pipewire/private_server.h"
#include "pipewire/signal_check.h"
#include "platform/audio_backend.h"
#include "platform/pipewire/pulse_relay.h"
#include "platform/queues_testing.h"
#include "platform/queues.h"

namespace vesko::pipewire_test {
namespace {

using namespace std::chrono_literals;
using namespace vesko::platform;
namespace harness = vesko::testing;
using harness::ChildProcess;
namespace mainQueue = vesko::platform::testing;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000;

// Polls `condition`, serving the main queue in between, for at most `timeout`.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto end = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > end) return false;
        mainQueue::runMainQueueFor(20ms);
    }
    return true;
}

std::optional<AudioProcess> processOfPid(pid_t pid) {
    for (const AudioProcess& process : audioProcesses())
        if (process.pid == pid) return process;
    return std::nullopt;
}

ProcessID idOfPid(pid_t pid) {
    const auto process = processOfPid(pid);
    return process ? process->id : 0;
}

bool listed(ProcessID id) {
    const auto processes = audioProcesses();
    return std::any_of(processes.begin(), processes.end(), [id](const AudioProcess& p) { return p.id == id; });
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

// A system capture that keeps the channel average of every block, when each block arrived, and
// whether every block had the promised shape.
class Capture {
public:
    explicit Capture(const std::vector<ProcessID>& excluded) : queue_(makeSerialQueue("test.delivery")) {
        CaptureCallbacks callbacks;
        callbacks.frames = [this](const CaptureFormat& format, std::span<const SampleBuffer> block) {
            onBlock(format, block);
        };
        CaptureFailure failure;
        capture_ = startCapture(excluded, queue_, std::move(callbacks), &failure);
        EXPECT_NE(capture_, nullptr) << failure.message << " " << failure.status;
    }
    ~Capture() { stop(); }

    SystemCapture& system() { return *capture_; }
    void exclude(const std::vector<ProcessID>& processes) { EXPECT_EQ(capture_->exclude(processes), 0); }
    void stop() {
        if (capture_) capture_->stop();
    }

    std::vector<float> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        arrivals_.clear();
        return std::exchange(samples_, {});
    }
    // Serves the main queue for `duration`, then returns what arrived meanwhile.
    std::vector<float> record(std::chrono::milliseconds duration) {
        take();
        mainQueue::runMainQueueFor(duration);
        return take();
    }
    // (seconds since `origin`, frames so far) at every block since the last take().
    std::vector<std::pair<double, double>> arrivals(Clock::time_point origin) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::pair<double, double>> points;
        for (auto [at, frames] : arrivals_)
            points.emplace_back(std::chrono::duration<double>(at - origin).count(), static_cast<double>(frames));
        return points;
    }
    std::uint64_t blocks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_;
    }
    bool shapesRight() {
        std::lock_guard<std::mutex> lock(mutex_);
        return shapesRight_;
    }

private:
    // The delivery queue.
    void onBlock(const CaptureFormat& format, std::span<const SampleBuffer> block) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++blocks_;
        const bool shaped = format.channels == 2 && !format.interleaved && block.size() == 2 && block[0].channels == 1 && block[1].channels == 1 &&
                            block[0].byteSize == block[1].byteSize && block[0].byteSize % sizeof(float) == 0 &&
                            block[0].data && block[1].data;
        shapesRight_ = shapesRight_ && shaped;
        if (!shaped) return;
        const auto* left = static_cast<const float*>(block[0].data);
        const auto* right = static_cast<const float*>(block[1].data);
        for (std::uint32_t i = 0; i < block[0].byteSize / sizeof(float); ++i) samples_.push_back((left[i] + right[i]) / 2);
        arrivals_.emplace_back(Clock::now(), samples_.size());
    }

    std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<std::pair<Clock::time_point, std::size_t>> arrivals_;
    std::uint64_t blocks_ = 0;
    bool shapesRight_ = true;
    // Last, so they go first: the capture stops, then the queue's thread ends, then the data goes.
    std::shared_ptr<SerialQueue> queue_;
    std::unique_ptr<SystemCapture> capture_;
};

// Whether `text` (pw-link output) names the capture node or its mixing node.
bool mentionsCaptureNode(const std::string& text) {
    return text.find("vesko-audio-tap:") != std::string::npos || text.find("vesko-audio-mix:") != std::string::npos;
}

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
    std::optional<AudioProcess> process;
    ASSERT_TRUE(eventually([&] {
        process = processOfPid(player->pid());
        return process && process->bundle == GetParam().bundle;
    })) << "bundle read: " << (process ? process->bundle : "(not listed)");
    EXPECT_NE(process->id, 0u);
    EXPECT_FALSE(recordsInput(process->id));

    player->signal(SIGTERM);
    player->waitExit();
    EXPECT_TRUE(eventually([&] { return !listed(process->id); }));
    EXPECT_FALSE(recordsInput(process->id));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, BundleTest,
    ::testing::Values(BundleCase{"StreamApplicationId", R"(application.id = "org.example.player")", "org.example.player"},
                      BundleCase{"ProcessBinaryWhenNoId", "", "pw-cat"},
                      BundleCase{"QuotesAndBackslashes", R"(application.id = "org.\"q\\uo\"te\\")",
                                 "org.\"q\\uo\"te\\"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only pipewire-pulse's own connections speak for other processes: a client must say it is one,
// and the server's record of who connected must be a process running the PipeWire daemon.
TEST(PulseRelay, ClaimedAloneIsNotEnough) {
    pid_t relay = 0;
    std::ifstream(harness::privateServer().directory() + "/pipewire-pulse.pid") >> relay;
    ASSERT_GT(relay, 0);
    const std::string relayPid = std::to_string(relay), ownPid = std::to_string(::getpid());
    EXPECT_TRUE(isPulseRelayConnection({{"client.api", "pipewire-pulse"}, {"pipewire.sec.pid", relayPid}}));
    EXPECT_FALSE(isPulseRelayConnection({{"client.api", "pipewire-pulse"}, {"pipewire.sec.pid", ownPid}}))
        << "a client that only says so";
    EXPECT_FALSE(isPulseRelayConnection({{"pipewire.sec.pid", relayPid}})) << "the relay's own connection";
    EXPECT_FALSE(isPulseRelayConnection({{"client.api", "pipewire-pulse"}}));
    EXPECT_FALSE(isPulseRelayConnection({{"client.api", "pipewire-pulse"}, {"pipewire.sec.pid", "-1"}}));
    EXPECT_FALSE(isPulseRelayConnection({{"client.api", "pipewire-pulse"}, {"pipewire.sec.pid", "2147483647"}}))
        << "no such process";
}

TEST(ProcessCatalogue, ListsItselfInAscendingOrderAndReadsUnknownIdsAsNotRecording) {
    const auto self = processOfPid(::getpid());
    ASSERT_TRUE(self) << "this test's own connection is a client";
    EXPECT_EQ(self->bundle, "vesko-pipewire-platform-tests");  // the process binary: it sets no id
    const auto processes = audioProcesses();
    EXPECT_TRUE(std::is_sorted(processes.begin(), processes.end(),
                               [](const AudioProcess& a, const AudioProcess& b) { return a.id < b.id; }));
    EXPECT_FALSE(recordsInput(0x7FFFFFF0));
}

struct InputCase {
    const char* name;
    std::function<std::unique_ptr<ChildProcess>()> start;
    bool recordsInput;
};

class RecordsInputTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(RecordsInputTest, OnlyMicrophoneRecordersRecordInput) {
    auto client = GetParam().start();
    ProcessID process = 0;
    ASSERT_TRUE(eventually([&] { return (process = idOfPid(client->pid())) != 0; }));
    if (GetParam().recordsInput) {
        EXPECT_TRUE(eventually([&] { return recordsInput(process); }));
    } else {
        mainQueue::runMainQueueFor(1500ms);  // time enough to be linked and running
        EXPECT_FALSE(recordsInput(process));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clients, RecordsInputTest,
    ::testing::Values(InputCase{"MicrophoneRecorder", [] { return harness::startMicrophoneRecorder(); }, true},
                      InputCase{"SinkMonitorRecorder", [] { return harness::startSinkRecorder(); }, false},
                      InputCase{"Player", [] { return harness::startPlayer(toneFile({440, 0.1}, {440, 0.1})); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessListListener, RunsOnTheMainThreadWhenAClientComesAndGoes) {
    // Listeners are never removed: this one outlives the test and must not reach into its frame.
    struct Seen {
        int calls = 0;
        bool offMain = false;
    };
    static Seen seen;
    static const auto mainThread = std::this_thread::get_id();
    observeAudioProcesses([] {
        ++seen.calls;
        seen.offMain |= std::this_thread::get_id() != mainThread;
    });
    mainQueue::runMainQueueFor(300ms);
    seen.calls = 0;
    auto player = harness::startPlayer(toneFile({440, 0.1}, {440, 0.1}));
    ASSERT_TRUE(eventually([&] { return seen.calls > 0 && idOfPid(player->pid()) != 0; }));
    seen.calls = 0;
    player->signal(SIGTERM);
    player->waitExit();
    EXPECT_TRUE(eventually([&] { return seen.calls > 0; }));
    EXPECT_FALSE(seen.offMain);
}

// ---------------------------------------------------------------------------------------------
// System captures

TEST(SystemCapture, FormatIsTheGraphRateAsTwoNonInterleavedChannels) {
    Capture capture({});
    const CaptureFormat format = capture.system().format();
    EXPECT_EQ(format.sampleRate, kRate);
    EXPECT_EQ(format.channels, 2);
    EXPECT_FALSE(format.interleaved);
}

TEST(SystemCapture, SilenceArrivesAsZerosAtTheGraphRateInTwoBuffersPerBlock) {
    Capture capture({});
    mainQueue::runMainQueueFor(500ms);
    capture.take();
    const auto begin = Clock::now();
    mainQueue::runMainQueueFor(5s);
    const auto points = capture.arrivals(begin);
    const std::vector<float> samples = capture.take();
    ASSERT_GT(points.size(), 50u);
    EXPECT_NEAR(harness::fittedSlope(points), kRate, kRate * 0.02);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; }));
    EXPECT_TRUE(capture.shapesRight());
}

TEST(SystemCapture, CapturesIncludedStreamsAndRelinksOnANewExclusionList) {
    auto first = harness::startPlayer(toneFile({440, 0.6}, {440, 0.2}), R"(application.id = "org.example.first")");
    auto second = harness::startPlayer(toneFile({1000, 0.5}, {1000, 0.5}), R"(application.id = "org.example.second")");
    ProcessID firstProcess = 0, secondProcess = 0;
    ASSERT_TRUE(eventually([&] {
        firstProcess = idOfPid(first->pid());
        const auto second_ = processOfPid(second->pid());
        secondProcess = second_ ? second_->id : 0;
        return firstProcess && second_ && second_->bundle == "org.example.second";
    }));

    Capture capture({secondProcess});
    // Until the links are made; then a steady two seconds.
    EXPECT_TRUE(eventually([&] { return harness::toneAmplitude(capture.record(200ms), kRate, 440) > 0.3; }));
    std::vector<float> heard = capture.record(2s);
    ASSERT_GT(heard.size(), kRate);
    EXPECT_NEAR(harness::toneAmplitude(heard, kRate, 440), 0.4, 0.1)  // the average of 0.6 and 0.2
        << harness::pwLink("-l");
    EXPECT_LT(harness::toneAmplitude(heard, kRate, 1000), 0.01);

    capture.exclude({firstProcess});
    EXPECT_TRUE(eventually([&] {
        const std::vector<float> now = capture.record(200ms);
        return harness::toneAmplitude(now, kRate, 1000) > 0.4 && harness::toneAmplitude(now, kRate, 440) < 0.01;
    }));
    heard = capture.record(2s);
    EXPECT_LT(harness::toneAmplitude(heard, kRate, 440), 0.01);
    EXPECT_NEAR(harness::toneAmplitude(heard, kRate, 1000), 0.5, 0.1) << harness::pwLink("-l");
}

TEST(SystemCapture, StreamsThatAppearLaterFollowTheExclusionListFromTheirFirstCycle) {
    // What the tap command does: on every process-list change, exclude by bundle prefix.
    auto capture = std::make_shared<Capture>(std::vector<ProcessID>{});
    observeAudioProcesses([weak = std::weak_ptr<Capture>(capture)] {
        auto capture = weak.lock();
        if (!capture) return;
        std::vector<ProcessID> excluded;
        for (const AudioProcess& process : audioProcesses())
            if (process.bundle.rfind("org.example.excluded", 0) == 0) excluded.push_back(process.id);
        capture->exclude(excluded);
    });
    mainQueue::runMainQueueFor(500ms);
    capture->take();

    auto excluded = harness::startPlayer(toneFile({1000, 0.5}, {1000, 0.5}), R"(application.id = "org.example.excluded.late")");
    auto included = harness::startPlayer(toneFile({440, 0.5}, {440, 0.5}), R"(application.id = "org.example.included.late")");
    mainQueue::runMainQueueFor(3s);
    const std::vector<float> heard = capture->take();
    EXPECT_LT(harness::peakWindowAmplitude(heard, kRate, 1000), 0.02);
    EXPECT_NEAR(harness::toneAmplitude(harness::lastSeconds(heard, kRate, 1), kRate, 440), 0.5, 0.1);
}

TEST(SystemCapture, StopEndsDeliveryAndTakesItsNodeAndLinksOffTheGraph) {
    auto player = harness::startPlayer(toneFile({440, 0.5}, {440, 0.5}));
    Capture capture({});
    ASSERT_TRUE(eventually([&] { return mentionsCaptureNode(harness::pwLink("-l")); }));
    EXPECT_TRUE(eventually([&] { return capture.blocks() > 0; }));

    capture.stop();
    capture.stop();  // a second stop does nothing
    EXPECT_EQ(capture.system().exclude({}), 0);
    mainQueue::runMainQueueFor(50ms);  // a block already being delivered at stop() may finish
    const std::uint64_t blocks = capture.blocks();
    mainQueue::runMainQueueFor(300ms);
    EXPECT_EQ(capture.blocks(), blocks);
    EXPECT_TRUE(eventually([&] { return !mentionsCaptureNode(harness::pwLink("-i")); }));
    EXPECT_FALSE(mentionsCaptureNode(harness::pwLink("-l")));
    EXPECT_EQ(harness::streamsIntoSink(), 1) << "the player still plays into the sink";
}

}  // namespace
}  // namespace vesko::pipewire_test
