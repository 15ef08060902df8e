#include "capture/capture_delivery.h"

#include <algorithm>
#include <cmath>

namespace vesko::platform {

namespace {

// The ring holds what the old 32 slots held at the usual 1024-frame quantum, two thirds of a
// second at 48 kHz (0.17 s at 192 kHz), for a program held up by a busy machine, now whatever the
// graph's quantum: room for that many frames, and for that many cycles of 32 frames, the smallest
// quantum PipeWire runs by default. A longer hold-up comes as zeros and a warning; a parent that
// stops reading gets the pipe's and this much of the capture late, and the rest as zeros. Only what
// is actually used ever becomes resident: while delivery keeps up, that is the first pages of each.
constexpr std::uint32_t kRingCycles = CaptureDelivery::kRingFrames / 32;
constexpr std::uint32_t kRingPieceFrames = 8192;  // a longer cycle is delivered in pieces
constexpr std::uint32_t kZeroFrames = 8192;
// How much audio the real-time thread gathers before it wakes the delivery queue: the parent gets
// a capture at most this much later, for half the wakeups of a 1024-frame quantum at 48 kHz.
constexpr std::int64_t kBatchNsec = 40'000'000;
// While the server is gone: how often zeros are due.
constexpr auto kSilenceTick = std::chrono::milliseconds(20);
// While it is there: how soon cycles that never filled a batch are delivered anyway (the last
// ones before the capture pauses or stops, a backend whose cycles are few and far between).
constexpr auto kFlushTick = std::chrono::milliseconds(50);
// While cycles flow, the real-time thread's batches wake the drain and the ticker has nothing to
// do but notice when they stop: it sleeps this long, so a steady capture costs it a few wakeups a
// second, not twenty, and rings the drain for no batch in between. The last cycles before a stop
// then wait up to this long, and a stall is told within kStall plus this.
constexpr auto kFlowingTick = std::chrono::milliseconds(250);
constexpr std::int64_t kFlushTickNsec = std::chrono::nanoseconds(kFlushTick).count();

// The announced rate as a whole number of frames per second; 0 for one that is no usable rate (not
// finite, below 1 Hz, above 10 MHz): frames then pass at whatever rate they come.
std::uint32_t usableRate(double rate) {
    return rate >= 1 && rate <= 10'000'000 ? static_cast<std::uint32_t>(std::lround(rate)) : 0;
}

}  // namespace

std::shared_ptr<CaptureDelivery> CaptureDelivery::make(std::shared_ptr<SerialQueue> queue, const CaptureFormat& format,
                                                       FramesCallback frames, NoticeCallback notice) {
    std::shared_ptr<CaptureDelivery> delivery(
        new CaptureDelivery(std::move(queue), format, std::move(frames), std::move(notice)));
    // The doorbell holds the delivery for as long as the queue lives: a ring may come at any time.
    setDoorbell(*delivery->queue_, [delivery] { delivery->drain(); });
    return delivery;
}

CaptureDelivery::CaptureDelivery(std::shared_ptr<SerialQueue> queue, const CaptureFormat& format,
                                 FramesCallback frames, NoticeCallback notice)
    : ring_(kRingFrames, kRingCycles, kRingPieceFrames),
      format_(format),
      rate_(usableRate(format.sampleRate)),
      converter_(rate_),
      stretch_(kRingPieceFrames),
      frames_(std::move(frames)),
      notice_(std::move(notice)),
      zeros_(new float[kZeroFrames]()),
      queue_(std::move(queue)) {
    ticker_ = std::thread([this] { tick(); });
}

CaptureDelivery::~CaptureDelivery() { stop(); }

void CaptureDelivery::stop() {
    active_.store(false, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(tickerMutex_);
        tickerStopping_ = true;
    }
    tickerWake_.notify_all();
    if (ticker_.joinable() && ticker_.get_id() != std::this_thread::get_id()) ticker_.join();
}

void CaptureDelivery::push(const float* left, const float* right, std::uint32_t frames,
                           const CycleStamp& stamp) noexcept {
    if (frames == 0) return;
    lastPushNsec_.store(monotonicNsec(), std::memory_order_release);
    ring_.push(left, right, frames, stamp);
    // The delivery queue wakes once per batch of cycles, not per cycle: each wakeup costs both
    // threads more than the cycle's audio does. Counted even for a dropped cycle, whose ring may
    // find the drain free again.
    const std::int64_t audioNsec = stamp.rate ? std::int64_t(frames) * 1'000'000'000 / stamp.rate : kBatchNsec;
    pushedNsec_.store(pushedNsec_.load(std::memory_order_relaxed) + audioNsec, std::memory_order_relaxed);  // one producer
    pendingNsec_ += audioNsec;
    if (pendingNsec_ < kBatchNsec) return;
    pendingNsec_ = 0;
    ringDoorbell(*queue_);
}

void CaptureDelivery::setServerPresent(bool present) {
    if (serverPresent_.exchange(present) == present) return;
    // A capture made again has its own kStall to push a first cycle before it counts as stalled.
    if (present && lastPushNsec_.load(std::memory_order_acquire) != 0)
        lastPushNsec_.store(monotonicNsec(), std::memory_order_release);
    notify({present ? CaptureNotice::Kind::serverBack : CaptureNotice::Kind::serverLost, 0, 0});
    tickerWake_.notify_all();
}

void CaptureDelivery::rebuildFailed(Status status) {
    CaptureNotice notice{CaptureNotice::Kind::rebuildFailed, 0, 0};
    notice.status = status;
    notify(notice);
}

void CaptureDelivery::notify(const CaptureNotice& notice) {
    if (!notice_) return;
    mainQueueAsync([callback = notice_, notice] { callback(notice); });
}

bool CaptureDelivery::pushesStopped() const {
    const std::int64_t last = lastPushNsec_.load(std::memory_order_acquire);
    return last != 0 && monotonicNsec() - last > kStallNsec;
}

void CaptureDelivery::tick() {
    std::unique_lock<std::mutex> lock(tickerMutex_);
    bool dropping = false;
    bool flowing = false;
    std::int64_t pushedSeen = 0;
    std::int64_t tickedAt = monotonicNsec();
    while (!tickerStopping_) {
        const bool zerosDue = !serverPresent_.load() || stalled_.load();
        tickerWake_.wait_for(lock, zerosDue ? kSilenceTick : flowing ? kFlowingTick : kFlushTick);
        if (tickerStopping_) return;
        // Flowing: since the last tick, cycles brought at least half as much audio as time passed,
        // the latest one just now, so the real-time thread completes its batches. Cycles few and
        // far between, or short for their spacing, are delivered within kFlushTick.
        const std::int64_t now = monotonicNsec();
        const std::int64_t pushed = pushedNsec_.load(std::memory_order_relaxed);
        const std::int64_t last = lastPushNsec_.load(std::memory_order_acquire);
        flowing = 2 * (pushed - pushedSeen) >= now - tickedAt && last != 0 && now - last < kFlushTickNsec;
        pushedSeen = pushed;
        tickedAt = now;
        if (zerosDue || (ring_.waiting() && !flowing) || pushesStopped()) ringDoorbell(*queue_);
        // Told here, not by the drain: a drain held up in a write to a slow parent is why cycles
        // drop, and it could tell only once the write is done. Once per run of drops.
        const std::uint64_t dropped = ring_.dropped();
        const bool droppingNow = dropped != droppedSeen_;
        droppedSeen_ = dropped;
        if (droppingNow && !dropping) notify({CaptureNotice::Kind::outputBehind, 0, 0});
        dropping = droppingNow;
    }
}

void CaptureDelivery::deliverFrames(const float* left, const float* right, std::uint32_t frames) {
    if (!active_.load(std::memory_order_acquire)) return;
    const std::uint32_t bytes = frames * sizeof(float);
    const SampleBuffer block[2] = {{1, bytes, left}, {1, bytes, right}};
    frames_(format_, block);
}

void CaptureDelivery::deliverZeros(std::int64_t frames) {
    while (frames > 0 && active_.load(std::memory_order_acquire)) {
        const auto chunk = static_cast<std::uint32_t>(std::min<std::int64_t>(frames, kZeroFrames));
        deliverFrames(zeros_.get(), zeros_.get(), chunk);
        frames -= chunk;
    }
}

bool CaptureDelivery::convertingFrom(std::uint32_t rate) {
    const std::uint32_t capturing = rate_;
    if (rate == 0 || capturing == 0 || rate == capturing) {
        converter_.reset();
        return false;
    }
    if (rate == converter_.inputRate()) return true;
    if (!converter_.setInputRate(rate)) return false;
    notify({CaptureNotice::Kind::rateConverted, 0, static_cast<double>(rate)});
    return true;
}

void CaptureDelivery::stretched(int frames) {
    if (frames != 0) timeline_.stretched(frames, stretchRate_);
}

void CaptureDelivery::steerToTheClock() {
    const std::int64_t off = timeline_.aheadNsec();
    const std::int64_t distance = off < 0 ? -off : off;
    if (distance > kDriftNsec)
        stretch_.steer(off > 0 ? -1 : 1);
    else if (distance < kDriftBackNsec)
        stretch_.steer(0);
}

void CaptureDelivery::deliverCycle(const CycleRing::Slot& slot, const CycleTimeline::Placement& placement) {
    const std::uint32_t frames = slot.frames - std::min(placement.skip, slot.frames);
    const float* left = slot.left + placement.skip;
    const float* right = slot.right + placement.skip;
    // A stretch runs only over frames that follow each other, at one rate.
    if (placement.fill > 0 || placement.skip > 0 || slot.stamp.rate != stretchRate_)
        stretched(stretch_.interrupt(placement.fill > 0));
    stretchRate_ = slot.stamp.rate;
    steerToTheClock();
    const auto toParent = [this](const FrameBlock& block) { deliverFrames(block.left, block.right, block.frames); };
    // Zeros and frames alike at the cycle's rate, through the converter when it runs.
    const bool converting = convertingFrom(slot.stamp.rate);
    if (converting) {
        for (std::int64_t fill = placement.fill; fill > 0; fill -= kZeroFrames)
            converter_.convert(nullptr, nullptr, static_cast<std::uint32_t>(std::min<std::int64_t>(fill, kZeroFrames)),
                               toParent);
    } else {
        deliverZeros(placement.fill);
    }
    stretched(stretch_.process(left, right, frames, [&](const FrameBlock& block) {
        if (converting)
            converter_.convert(block.left, block.right, block.frames, toParent);
        else
            toParent(block);
    }));
}

void CaptureDelivery::drain() {
    CycleRing::Slot slot{};
    while (ring_.front(slot)) {
        if (active_.load(std::memory_order_acquire)) {
            const CycleTimeline::Placement placement = timeline_.place(slot.stamp, slot.frames);
            deliverCycle(slot, placement);
            // Told at the capture's rate, as the parent counts, when they may stand for audio that
            // played; with the zeros of a stall that this cycle ends.
            const std::uint32_t rate = slot.stamp.rate ? slot.stamp.rate : rate_;
            std::int64_t told = rate ? placement.lost * (rate_ ? rate_ : rate) / rate : placement.lost;
            if (stalled_.load()) {
                told += stallFilled_;
                stallFilled_ = 0;
                stalled_.store(false);
            }
            if (told > 0) notify({CaptureNotice::Kind::framesFilled, told, 0});
        }
        ring_.pop();
    }
    const bool present = serverPresent_.load();
    if (present && !stalled_.load() && timeline_.started() && pushesStopped()) {
        stalled_.store(true);
        notify({CaptureNotice::Kind::captureStalled, 0, 0});
        tickerWake_.notify_all();
    }
    // No server, or no cycles from it: zeros by the monotonic clock at the capture's rate, from
    // where the last cycle ended. A server that comes back may run at another rate; its capture is
    // made anew, so its first cycle begins after the zeros of the time without it. The cycle that
    // ends a stall may have begun before now: those zeros trail the clock.
    if ((!present || stalled_.load()) && timeline_.started() && active_.load(std::memory_order_acquire)) {
        converter_.reset();
        const std::uint32_t rate = rate_;
        const std::int64_t upTo = monotonicNsec() - (present ? kStallTrailNsec : 0);
        const std::int64_t due = (upTo - timeline_.endNsec()) * rate / 1'000'000'000;
        if (due > 0) {
            stretched(stretch_.interrupt(true));
            deliverZeros(due);
            timeline_.filledWithoutCycles(due, rate);
            if (present) stallFilled_ += due;
        }
    }
}

}  // namespace vesko::platform
