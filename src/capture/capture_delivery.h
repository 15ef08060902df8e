#pragma once
// The capture's timeline on the delivery side, the same for every backend: the ring the backend's
// cycles go through, and the drain that turns them into frame blocks with every frame of
// wall-clock time in them exactly once (see cycle_timeline.h), at the rate the capture announced.
// It outlives what the backend makes: when the server goes away, the backend's objects go and
// zeros keep flowing by the monotonic clock; objects made when the server is back carry on the
// same timeline.
//
// Thread contract:
//  - make(), stop(): the main thread.
//  - push(): the backend's real-time thread, one at a time. Never waits, allocates, locks or logs.
//  - setServerPresent(): any thread but a real-time one; rebuildFailed(): the main thread.
//  - the drain, and so the frame callback: the delivery queue. Allocates and locks nothing, except
//    for posting a notice to the main queue (a gap filled, a rate converted) and for retuning the
//    rate converter when the cycles' rate changes.
//  - the ticker: a thread of its own that rings the delivery queue: every 20 ms while the server
//    is gone or the capture stalled (zeros are due), and while it is there when cycles still wait
//    that no batch will complete (checked every 50 ms, every 250 ms while cycles flow) or none
//    came for kStall (the drain then decides the capture stalled). It also tells the parent, through the
//    main queue, when the ring begins to drop cycles: the drain may be held up in a write then.
//
// A stall is a capture whose server is there but whose cycles stopped (a stopped server, an IO
// proc that no longer calls): zeros flow by the monotonic clock as when the server is lost (a
// quarter second behind it), the parent hears `captureStalled`, and when cycles come back they are
// placed by their stamps and the zeros are told as `framesFilled`.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "capture/cycle_ring.h"
#include "capture/cycle_timeline.h"
#include "capture/frame_stretch.h"
#include "capture/rate_converter.h"
#include "platform/audio_backend.h"
#include "platform/cycle_sink.h"

namespace vesko::platform {

using FramesCallback = std::function<void(const CaptureFormat& format, std::span<const SampleBuffer> block)>;
using NoticeCallback = std::function<void(const CaptureNotice& notice)>;

class CaptureDelivery final : public CycleSink {
public:
    // Blocks of `format` (two channels, one buffer each, at the announced rate) go to `frames` on
    // `queue`, whose doorbell the delivery takes.
    static std::shared_ptr<CaptureDelivery> make(std::shared_ptr<SerialQueue> queue, const CaptureFormat& format,
                                                  FramesCallback frames, NoticeCallback notice);
    ~CaptureDelivery() override;
    CaptureDelivery(const CaptureDelivery&) = delete;
    CaptureDelivery& operator=(const CaptureDelivery&) = delete;

    void push(const float* left, const float* right, std::uint32_t frames, const CycleStamp& stamp) noexcept override;
    void setServerPresent(bool present) override;
    void rebuildFailed(Status status) override;

    // Main thread. No block is delivered once it returns but one being delivered right now.
    void stop();

    // How long without a pushed cycle, after the first, a capture whose server is there counts as
    // stalled: well over the longest cycle a server runs (8192 frames at 44.1 kHz, 186 ms) and its
    // wakeup jitter, and soon enough that the parent hears of it within a second.
    static constexpr std::int64_t kStallNsec = 500'000'000;
    // While the capture is stalled, its zeros trail the monotonic clock by this much. The first
    // cycle after a stall began before the drain sees it, by its own length (up to 186 ms) and
    // however late its thread was: zeros already written up to the moment would cut its first
    // frames.
    static constexpr std::int64_t kStallTrailNsec = 250'000'000;
    // How many frames of cycles can wait for the drain (see capture_delivery.cpp).
    static constexpr std::uint32_t kRingFrames = 1u << 15;
    // Within one clock, once the frames delivered are this far off the monotonic clock (a device's
    // clock a little fast or slow, a count that ran ahead), frames are put in or taken out one at a
    // time (FrameStretch: about a thousandth) until they are within kDriftBackNsec again. Above the
    // cycle's worth that PipeWire 0.3's null sinks count ahead at the usual change of quantum
    // (1024 frames: 21 to 23 ms), so that comes and goes untouched; a clock 50 ppm off gets there in
    // about eight minutes.
    static constexpr std::int64_t kDriftNsec = 25'000'000;
    static constexpr std::int64_t kDriftBackNsec = 2'000'000;

private:
    CaptureDelivery(std::shared_ptr<SerialQueue> queue, const CaptureFormat& format, FramesCallback frames,
                    NoticeCallback notice);
    void drain();
    void deliverCycle(const CycleRing::Slot& slot, const CycleTimeline::Placement& placement);
    // True when frames at `rate` go through the converter; starts or retunes it as needed.
    bool convertingFrom(std::uint32_t rate);
    void deliverFrames(const float* left, const float* right, std::uint32_t frames);
    void deliverZeros(std::int64_t frames);
    // Steers the stretch once the frames delivered are off the clock (kDriftNsec), until they are
    // back within kDriftBackNsec.
    void steerToTheClock();
    // A stretch put in or took out `frames` frames at stretchRate_.
    void stretched(int frames);
    void notify(const CaptureNotice& notice);
    void tick();
    // Any thread: cycles were pushed once but none for kStall since.
    bool pushesStopped() const;

    CycleRing ring_;
    CycleTimeline timeline_;  // delivery queue
    const CaptureFormat format_;
    const std::uint32_t rate_;  // the announced rate, whole; 0 when it is no usable rate
    RateConverter converter_;   // delivery queue: the cycles' rate -> rate_
    FrameStretch stretch_;      // delivery queue: the cycles' frames, before the converter
    std::uint32_t stretchRate_ = 0;  // delivery queue: the rate of the cycles the stretch has taken
    FramesCallback frames_;
    NoticeCallback notice_;
    std::unique_ptr<float[]> zeros_;  // kZeroFrames of silence, shared by both channels
    std::shared_ptr<SerialQueue> queue_;
    std::int64_t pendingNsec_ = 0;  // real-time thread: audio pushed since the last ring
    std::atomic<bool> active_{true};
    std::atomic<bool> serverPresent_{true};
    // The monotonic time of the last push (0: none yet); the real-time thread writes it, and
    // setServerPresent(true), so that a capture made again has kStall to push its first cycle.
    std::atomic<std::int64_t> lastPushNsec_{0};
    std::atomic<std::int64_t> pushedNsec_{0};  // audio pushed, in time; the real-time thread adds, the ticker reads
    std::atomic<bool> stalled_{false};  // written by the drain only; the ticker glances at it
    std::int64_t stallFilled_ = 0;      // delivery queue: zeros delivered while stalled, at rate_

    std::mutex tickerMutex_;
    std::condition_variable tickerWake_;
    bool tickerStopping_ = false;  // under tickerMutex_
    std::uint64_t droppedSeen_ = 0;  // ticker only: the ring's dropped count at the last tick
    std::thread ticker_;
};

}  // namespace vesko::platform
