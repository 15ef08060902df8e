#pragma once
// The audio backend's contract as one suite, run against every backend that runs here: the Core
// Audio recipe over the simulator, and PipeWire over a private server. A driver stands for what
// differs: how a process that plays is made, how the capture is kept fed, and how one tells
// whether a process's sound is in the capture.
//
// An executable instantiates the suite with
//   INSTANTIATE_TEST_SUITE_P(Name, BackendContract, ::testing::Values(&makeMyDriver));
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_backend.h"

namespace vesko::contract {

// What the frame callback saw: blocks, the thread they came on, and the mono mix of their frames.
class FrameLog {
public:
    // The delivery queue.
    void add(const platform::CaptureFormat& format, std::span<const platform::SampleBuffer> block);

    std::size_t blocks() const;
    std::vector<std::thread::id> threads() const;
    // Blocks whose buffer count or channels do not match the capture's format.
    std::size_t misshapen() const;
    // The mono samples of every block so far, and forgets them.
    std::vector<float> take();

private:
    mutable std::mutex mutex_;
    std::size_t blocks_ = 0;
    std::size_t misshapen_ = 0;
    std::vector<std::thread::id> threads_;
    std::vector<float> samples_;
};

class Driver {
public:
    virtual ~Driver() = default;

    // A process that plays a steady tone of `frequency` with this bundle identifier, listed by the
    // backend once this returns. Returns a handle for the calls below.
    virtual int startPlayer(const std::string& bundle, double frequency) = 0;
    virtual void stopPlayer(int player) = 0;
    virtual std::int32_t pidOf(int player) const = 0;

    // Serves the main queue for `duration`, keeping frames flowing into a running capture.
    virtual void run(std::chrono::milliseconds duration) = 0;

    // Whether `player`'s sound is in the capture now. `recent` holds the mono samples captured
    // over the last second or so, at `rate`.
    virtual bool heard(int player, const std::vector<float>& recent, double rate) = 0;
};

using DriverFactory = std::unique_ptr<Driver> (*)();

class BackendContract : public ::testing::TestWithParam<DriverFactory> {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a capture that logs into `log`; fails the test on a start failure.
    std::unique_ptr<platform::SystemCapture> startCapture(const std::vector<platform::ProcessID>& excluded);
    // The listed process of `player`, 0 until it is listed.
    platform::ProcessID idOf(int player) const;
    // Polls `condition`, running the driver between polls, for at most `timeout`.
    bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Runs the driver for `duration` and returns what was captured meanwhile.
    std::vector<float> listen(std::chrono::milliseconds duration);

    std::unique_ptr<Driver> driver;
    std::shared_ptr<FrameLog> log;
    std::shared_ptr<platform::SerialQueue> queue;
    platform::CaptureFormat format;
};

}  // namespace vesko::contract
