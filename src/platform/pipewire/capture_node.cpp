#include "platform/pipewire/capture_node.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <thread>

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>


namespace vesko::platform {

namespace {

void* addInputPort(pw_filter* filter, const char* name, const char* channel) {
    return pw_filter_add_port(filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, sizeof(int),
                              pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME, name,
                                                PW_KEY_AUDIO_CHANNEL, channel, nullptr),
                              nullptr, 0);
}

int lastError() { return errno != 0 ? -errno : -ENOMEM; }

}  // namespace

struct CaptureNode::Events {
    spa_hook listener{};
    pw_filter_events table{};
    void (*onStateChanged)(void*) = nullptr;
    void* context = nullptr;
};

CaptureNode::CaptureNode(pw_core* core, const std::string& description, void (*onStateChanged)(void*), void* context)
    : mixLeft_(std::make_unique<float[]>(kMixFrames)),
      mixRight_(std::make_unique<float[]>(kMixFrames)),
      events_(std::make_unique<Events>()) {
    events_->onStateChanged = onStateChanged;
    events_->context = context;
    events_->table.version = PW_VERSION_FILTER_EVENTS;
    events_->table.process = &CaptureNode::onProcess;
    events_->table.state_changed = [](void* data, pw_filter_state, pw_filter_state, const char*) {
        auto* self = static_cast<CaptureNode*>(data);
        if (self->events_->onStateChanged) self->events_->onStateChanged(self->events_->context);
    };

    errno = 0;
    filter_ = pw_filter_new(core, "vesko-audio",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_CLASS, "Stream/Input/Audio", PW_KEY_NODE_NAME,
                                              "vesko-audio-tap", PW_KEY_NODE_DESCRIPTION, description.c_str(),
                                              PW_KEY_NODE_AUTOCONNECT, "false", "node.always-process", "true",
                                              PW_KEY_NODE_WANT_DRIVER, "true", nullptr));
    if (!filter_) {
        status_ = lastError();
        failedStep_ = "create capture node";
        return;
    }
    pw_filter_add_listener(filter_, &events_->listener, &events_->table, this);
    errno = 0;
    for (std::size_t i = 0; i < kCaptureInputCount; ++i) {
        ports_[i] = addInputPort(filter_, kCaptureInputs[i].port, kCaptureInputs[i].channel);
        if (!ports_[i]) {
            status_ = lastError();
            failedStep_ = "add capture port";
            return;
        }
    }
    if (const int result = pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0); result < 0) {
        status_ = result;
        failedStep_ = "connect capture node";
    }
}

CaptureNode::~CaptureNode() {
    if (!filter_) return;
    // Off the data loop first: disconnecting destroys the local node, which waits for a cycle in
    // flight. Removing the listener while the node still runs would clear the filter's real-time
    // callbacks under the data thread (0.3.x does it from this thread), and a cycle could then be
    // called with a null context. Nothing is told of the state changes this makes.
    events_->onStateChanged = nullptr;
    pw_filter_disconnect(filter_);
    spa_hook_remove(&events_->listener);
    pw_filter_destroy(filter_);
}

std::optional<std::chrono::nanoseconds> CaptureNode::sinceLastCycle() const {
    const std::int64_t last = lastCycleNsec_.load(std::memory_order_relaxed);
    if (last == 0) return std::nullopt;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::nanoseconds(std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec - last);
}

void CaptureNode::recalculateGraph() {
    if (!filter_) return;
    ownSyncGroup_ = !ownSyncGroup_;
    // Every node is in "group.sync.0" unless it says otherwise.
    const spa_dict_item item{"node.sync-group", ownSyncGroup_ ? "group.sync.vesko-audio" : "group.sync.0"};
    const spa_dict dict = SPA_DICT_INIT(&item, 1);
    pw_filter_update_properties(filter_, nullptr, &dict);
}

GlobalID CaptureNode::nodeId() const {
    if (!filter_) return 0;
    const std::uint32_t id = pw_filter_get_node_id(filter_);
    return id == SPA_ID_INVALID ? 0 : id;
}

// The data thread reads them every cycle: no lock may hide behind an atomic there.
static_assert(std::atomic<std::uint8_t>::is_always_lock_free);

void CaptureNode::setInputPositions(const std::uint8_t (&positions)[kCaptureInputCount]) {
    for (std::size_t i = 0; i < kCaptureInputCount; ++i) inputPositions_[i].store(positions[i], std::memory_order_relaxed);
}

void CaptureNode::startDelivery(std::shared_ptr<CycleSink> delivery) {
    if (delivery_ || !delivery) return;
    delivery_ = std::move(delivery);
    deliveryRaw_.store(delivery_.get());
    delivering_.store(true);
}

void CaptureNode::stopDelivery() {
    delivering_.store(false);
    // A cycle that saw delivery on finishes its hand-over within microseconds (seq_cst on both
    // sides: either the cycle saw delivering_ false, or this loop sees it in the cycle).
    while (inCycle_.load()) std::this_thread::yield();
    deliveryRaw_.store(nullptr);
    delivery_.reset();  // no cycle pushes to it any more
}

void CaptureNode::setIdleClocks(const GlobalID (&clocks)[kIdleClocks]) {
    for (std::size_t i = 0; i < kIdleClocks; ++i) idleClocks_[i].store(clocks[i], std::memory_order_relaxed);
}

void CaptureNode::onProcess(void* data, spa_io_position* position) {
    auto* self = static_cast<CaptureNode*>(data);
    const std::uint32_t frames = position ? static_cast<std::uint32_t>(position->clock.duration) : 0;

    // The ports' buffers. Taken every cycle, delivering or not, so they keep being recycled.
    const float* inputs[kCaptureInputCount];
    for (std::size_t i = 0; i < kCaptureInputCount; ++i)
        inputs[i] = static_cast<const float*>(pw_filter_get_dsp_buffer(self->ports_[i], frames));

    // The cycle's place in time: which driver, at what rate, where in its count, when.
    CycleStamp stamp;
    if (position) {
        stamp.clockId = position->clock.id;
        stamp.rate = position->clock.rate.num == 1 ? position->clock.rate.denom : 0;
        stamp.position = position->clock.position;
        stamp.nsec = static_cast<std::int64_t>(position->clock.nsec);
        for (const auto& idle : self->idleClocks_)
            if (position->clock.id != 0 && idle.load(std::memory_order_relaxed) == position->clock.id) stamp.idle = true;
        self->lastCycleNsec_.store(stamp.nsec, std::memory_order_relaxed);
    }

    self->inCycle_.store(true);
    if (self->delivering_.load()) {
        if (CycleSink* delivery = self->deliveryRaw_.load(); delivery && frames > 0) {
            // Each count on its own: in the cycle a layout changes, a few may still be the old ones.
            InputPositions positions;
            for (std::size_t i = 0; i < kCaptureInputCount; ++i)
                positions[i] = self->inputPositions_[i].load(std::memory_order_relaxed);
            for (std::uint32_t done = 0; done < frames;) {
                const std::uint32_t count = std::min(kMixFrames, frames - done);
                const float* piece[kCaptureInputCount];
                for (std::size_t i = 0; i < kCaptureInputCount; ++i) piece[i] = inputs[i] ? inputs[i] + done : nullptr;
                mixToStereo(piece, &positions, count, self->mixLeft_.get(), self->mixRight_.get());
                CycleStamp share = stamp;
                share.position += done;
                if (stamp.rate) share.nsec += static_cast<std::int64_t>(std::uint64_t(done) * 1'000'000'000u / stamp.rate);
                delivery->push(self->mixLeft_.get(), self->mixRight_.get(), count, share);
                done += count;
            }
        }
    }
    self->inCycle_.store(false);
}

}  // namespace vesko::platform
