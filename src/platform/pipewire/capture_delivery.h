#pragma once
// The capture's timeline on the delivery side: the ring the capture node's cycles go through, and
// the drain that turns them into frame blocks with every frame of wall-clock time in them exactly
// once (see cycle_timeline.h). It outlives capture nodes: when the server goes away, the node goes
// and zeros keep flowing by the monotonic clock; a node made when the server is back carries on
// the same timeline.
//
// Thread contract:
//  - constructor, stop(): the main thread.
//  - push(): PipeWire's real-time data thread, one node at a time. Never waits, allocates, locks
//    or logs.
//  - setServerPresent(): the PipeWire thread.
//  - the drain, and so the frame callback: the delivery queue. Allocates and locks nothing, except
//    for posting a notice to the main queue (a gap filled, a rate converted) and for retuning the
//    rate converter when the graph's rate changes.
//  - the silence ticker: a thread of its own that only rings the delivery queue while the server
//    is gone.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "platform/audio_backend.h"
#include "capture/cycle_ring.h"
#include "capture/cycle_timeline.h"
#include "capture/rate_converter.h"

namespace vesko::platform {

using FramesCallback = std::function<void(const CaptureFormat& format, std::span<const SampleBuffer> block)>;
using NoticeCallback = std::function<void(const CaptureNotice& notice)>;

class CaptureDelivery : public std::enable_shared_from_this<CaptureDelivery> {
public:
    static std::shared_ptr<CaptureDelivery> make(std::shared_ptr<SerialQueue> queue, const CaptureFormat& format,
                                                  FramesCallback frames, NoticeCallback notice);
    ~CaptureDelivery();
    CaptureDelivery(const CaptureDelivery&) = delete;
    CaptureDelivery& operator=(const CaptureDelivery&) = delete;

    // Real-time thread: one cycle, or nothing when the ring is full (the next cycle's stamp tells
    // the drain how much is missing).
    void push(const float* left, const float* right, std::uint32_t frames, const CycleStamp& stamp) noexcept;

    // PipeWire thread: the server went away (zeros flow from now on) or is back with a node that
    // pushes again.
    void setServerPresent(bool present);

    // Main thread. No block is delivered once it returns but one being delivered right now.
    void stop();

private:
    CaptureDelivery(std::shared_ptr<SerialQueue> queue, const CaptureFormat& format, FramesCallback frames,
                    NoticeCallback notice);
    void drain();
    void deliverCycle(const CycleRing::Slot& slot, const CycleTimeline::Placement& placement);
    // True when frames at `rate` go through the converter; starts or retunes it as needed.
    bool convertingFrom(std::uint32_t rate);
    void deliverFrames(const float* left, const float* right, std::uint32_t frames);
    void deliverZeros(std::int64_t frames);
    void notify(const CaptureNotice& notice);
    void tickWhileGone();

    CycleRing ring_;
    CycleTimeline timeline_;  // delivery queue
    const CaptureFormat format_;
    RateConverter converter_;  // delivery queue: graph rate -> format_.sampleRate
    FramesCallback frames_;
    NoticeCallback notice_;
    std::unique_ptr<float[]> zeros_;  // kZeroFrames of silence, shared by both channels
    std::shared_ptr<SerialQueue> queue_;
    std::int64_t pendingNsec_ = 0;  // real-time thread: audio pushed since the last ring
    std::atomic<bool> active_{true};
    std::atomic<bool> serverPresent_{true};

    std::mutex tickerMutex_;
    std::condition_variable tickerWake_;
    bool tickerStopping_ = false;  // under tickerMutex_
    std::thread ticker_;
};

}  // namespace vesko::platform
