// The audio backend's contract: the process list and its change notification, and a system
// capture's start, exclusions (at start, late, updated), stop (twice, with frames in flight).
#include "contract/backend_contract.h"

#include "capture/capture_start.h"

#include <algorithm>

namespace vesko::contract {

using namespace std::chrono_literals;

void FrameLog::add(const platform::CaptureFormat& format, std::span<const platform::SampleBuffer> block) {
    std::lock_guard lock(mutex_);
    ++blocks_;
    if (std::find(threads_.begin(), threads_.end(), std::this_thread::get_id()) == threads_.end())
        threads_.push_back(std::this_thread::get_id());
    const std::size_t buffers = format.interleaved ? 1 : std::size_t(format.channels);
    if (block.size() != buffers) {
        ++misshapen_;
        return;
    }
    // Mono: the mean of every channel of each frame; a buffer without data is silence.
    const std::size_t perFrame = format.interleaved ? std::size_t(format.channels) : 1;
    const std::size_t frames = block[0].byteSize / 4 / perFrame;
    const std::size_t first = samples_.size();
    samples_.resize(first + frames, 0.0f);
    for (const platform::SampleBuffer& buffer : block) {
        if (!buffer.data) continue;
        const auto* data = static_cast<const float*>(buffer.data);
        const std::size_t n = std::min<std::size_t>(frames, buffer.byteSize / 4 / perFrame);
        for (std::size_t f = 0; f < n; ++f)
            for (std::size_t c = 0; c < perFrame; ++c)
                samples_[first + f] += data[f * perFrame + c] / float(format.channels);
    }
}

std::size_t FrameLog::blocks() const {
    std::lock_guard lock(mutex_);
    return blocks_;
}

std::vector<std::thread::id> FrameLog::threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

std::size_t FrameLog::misshapen() const {
    std::lock_guard lock(mutex_);
    return misshapen_;
}

std::vector<float> FrameLog::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(samples_, {});
}

void BackendContract::SetUp() {
    driver = GetParam()();
    log = std::make_shared<FrameLog>();
    queue = platform::makeSerialQueue("contract.delivery");
}

void BackendContract::TearDown() {
    driver->run(100ms);  // lets queued main-queue work finish while the driver still stands
    driver.reset();
}

std::unique_ptr<platform::SystemCapture> BackendContract::startCapture(const std::vector<platform::ProcessID>& excluded) {
    platform::CaptureCallbacks callbacks;
    callbacks.frames = [weak = std::weak_ptr<FrameLog>(log)](const platform::CaptureFormat& format,
                                                             std::span<const platform::SampleBuffer> block) {
        if (auto log = weak.lock()) log->add(format, block);
    };
    platform::CaptureFailure failure;
    auto capture = platform::startCapture(excluded, queue, std::move(callbacks), &failure);
    EXPECT_TRUE(capture) << failure.message << " " << failure.status;
    if (capture) format = capture->format();
    return capture;
}

platform::ProcessID BackendContract::idOf(int player) const {
    for (const platform::AudioProcess& process : platform::audioProcesses())
        if (process.pid == driver->pidOf(player)) return process.id;
    return 0;
}

bool BackendContract::eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        driver->run(50ms);
    }
    return true;
}

std::vector<float> BackendContract::listen(std::chrono::milliseconds duration) {
    log->take();
    driver->run(duration);
    return log->take();
}

TEST_P(BackendContract, ProcessListHoldsAPlayerWithItsPidAndBundleUntilItStops) {
    const int player = driver->startPlayer("org.example.listed", 440);
    std::vector<platform::AudioProcess> listed;
    ASSERT_TRUE(eventually([&] {
        listed = platform::audioProcesses();
        return std::any_of(listed.begin(), listed.end(), [&](const platform::AudioProcess& p) {
            return p.pid == driver->pidOf(player) && p.bundle == "org.example.listed" && p.id != 0;
        });
    }));
    driver->stopPlayer(player);
    EXPECT_TRUE(eventually([&] { return idOf(player) == 0; }));
}

TEST_P(BackendContract, ChangeNotificationRunsOnTheMainQueueWhenAProcessComesAndGoes) {
    // Listeners are never removed: this one outlives the test and holds its state weakly.
    struct Seen {
        int calls = 0;
        bool offMain = false;
    };
    auto seen = std::make_shared<Seen>();
    const auto mainThread = std::this_thread::get_id();
    platform::observeAudioProcesses([weak = std::weak_ptr<Seen>(seen), mainThread] {
        if (auto s = weak.lock()) {
            ++s->calls;
            s->offMain |= std::this_thread::get_id() != mainThread;
        }
    });
    driver->run(300ms);
    seen->calls = 0;
    const int player = driver->startPlayer("org.example.notified", 440);
    EXPECT_TRUE(eventually([&] { return seen->calls > 0 && idOf(player) != 0; }));
    seen->calls = 0;
    driver->stopPlayer(player);
    EXPECT_TRUE(eventually([&] { return seen->calls > 0; }));
    EXPECT_FALSE(seen->offMain);
}

TEST_P(BackendContract, CaptureDeliversBlocksOfItsFormatOnTheDeliveryQueueOnly) {
    auto capture = startCapture({});
    ASSERT_TRUE(capture);
    EXPECT_GT(format.sampleRate, 0);
    EXPECT_GE(format.channels, 1);
    std::thread::id queueThread;
    platform::serialAsync(*queue, [&queueThread] { queueThread = std::this_thread::get_id(); });
    ASSERT_TRUE(eventually([&] { return log->blocks() >= 3; }));
    EXPECT_EQ(log->misshapen(), 0u);
    EXPECT_EQ(log->threads(), std::vector<std::thread::id>{queueThread});
    capture->stop();
}

TEST_P(BackendContract, ExcludedAtStartIsNotHeardWhileAnotherIs) {
    const int excluded = driver->startPlayer("org.example.excluded", 1000);
    const int included = driver->startPlayer("org.example.included", 440);
    ASSERT_TRUE(eventually([&] { return idOf(excluded) != 0 && idOf(included) != 0; }));
    auto capture = startCapture({idOf(excluded)});
    ASSERT_TRUE(capture);
    EXPECT_TRUE(eventually([&] { return driver->heard(included, listen(1000ms), format.sampleRate); }));
    EXPECT_FALSE(driver->heard(excluded, listen(1000ms), format.sampleRate));
    capture->stop();
}

TEST_P(BackendContract, LateProcessesFollowTheExclusionsTheCoreHandsOver) {
    // The core's part: on every change of the list, exclude by bundle prefix.
    auto capture = startCapture({});
    ASSERT_TRUE(capture);
    std::shared_ptr<platform::SystemCapture> shared(std::move(capture));
    platform::observeAudioProcesses([weak = std::weak_ptr<platform::SystemCapture>(shared)] {
        auto capture = weak.lock();
        if (!capture) return;
        std::vector<platform::ProcessID> ids;
        for (const platform::AudioProcess& p : platform::audioProcesses())
            if (p.bundle.starts_with("org.example.excluded")) ids.push_back(p.id);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(capture->exclude(ids), 0);
    });
    driver->run(300ms);
    const int excluded = driver->startPlayer("org.example.excluded.late", 1000);
    const int included = driver->startPlayer("org.example.included.late", 440);
    EXPECT_TRUE(eventually([&] { return driver->heard(included, listen(1000ms), format.sampleRate); }));
    EXPECT_FALSE(driver->heard(excluded, listen(1000ms), format.sampleRate));
    shared->stop();
}

TEST_P(BackendContract, AnUpdateMovesAProcessOutAndAnotherBackIn) {
    const int first = driver->startPlayer("org.example.first", 440);
    const int second = driver->startPlayer("org.example.second", 1000);
    ASSERT_TRUE(eventually([&] { return idOf(first) != 0 && idOf(second) != 0; }));
    auto capture = startCapture({idOf(second)});
    ASSERT_TRUE(capture);
    EXPECT_TRUE(eventually([&] { return driver->heard(first, listen(1000ms), format.sampleRate); }));

    EXPECT_EQ(capture->exclude({idOf(first)}), 0);
    EXPECT_TRUE(eventually([&] {
        const std::vector<float> recent = listen(1000ms);
        return driver->heard(second, recent, format.sampleRate) && !driver->heard(first, recent, format.sampleRate);
    }));
    capture->stop();
}

TEST_P(BackendContract, StopIsIdempotentAndEndsTheFramesEvenWithFramesInFlight) {
    const int player = driver->startPlayer("org.example.playing", 440);
    ASSERT_TRUE(eventually([&] { return idOf(player) != 0; }));
    auto capture = startCapture({});
    ASSERT_TRUE(capture);
    ASSERT_TRUE(eventually([&] { return log->blocks() >= 3; }));
    capture->stop();  // while blocks are still on their way
    capture->stop();
    driver->run(300ms);  // what was queued before the stop drains
    const std::size_t settled = log->blocks();
    driver->run(500ms);
    EXPECT_EQ(log->blocks(), settled) << "no block captured after stop";
    capture.reset();
    driver->run(100ms);
}

}  // namespace vesko::contract
