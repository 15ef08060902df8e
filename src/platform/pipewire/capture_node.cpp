#include "platform/pipewire/capture_node.h"

#include <cerrno>
#include <thread>

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>

#include "platform/pipewire/cycle_ring.h"
#include "platform/pipewire/serial_queue.h"

namespace vesko::platform {

namespace {

// 32 slots of 8192 frames: two thirds of a second of 1024-frame cycles can wait for a program
// held up by a busy machine; only the frames actually used ever become resident.
constexpr std::uint32_t kRingSlots = 32;
constexpr std::uint32_t kRingSlotFrames = 8192;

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

struct CaptureNode::Delivery {
    CycleRing ring{kRingSlots, kRingSlotFrames};
    const CaptureFormat format;
    FramesCallback frames;
    std::atomic<bool> active{true};

    Delivery(const CaptureFormat& captureFormat, FramesCallback callback)
        : format(captureFormat), frames(std::move(callback)) {}

    // Delivery queue: every waiting slot to the frame callback, in capture order. Slots that
    // arrive after stopDelivery are popped unseen.
    void drain() {
        CycleRing::Slot slot{};
        while (ring.front(slot)) {
            if (active.load(std::memory_order_acquire)) {
                const std::uint32_t bytes = slot.frames * sizeof(float);
                const SampleBuffer block[2] = {{1, bytes, slot.left}, {1, bytes, slot.right}};
                frames(format, block);
            }
            ring.pop();
        }
    }
};

CaptureNode::CaptureNode(pw_core* core, const std::string& description, void (*onStateChanged)(void*), void* context)
    : events_(std::make_unique<Events>()) {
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
        return;
    }
    pw_filter_add_listener(filter_, &events_->listener, &events_->table, this);
    errno = 0;
    left_ = addInputPort(filter_, kCaptureLeftPort, "FL");
    right_ = addInputPort(filter_, kCaptureRightPort, "FR");
    if (!left_ || !right_) {
        status_ = lastError();
        return;
    }
    if (const int result = pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0); result < 0)
        status_ = result;
}

CaptureNode::~CaptureNode() {
    if (!filter_) return;
    spa_hook_remove(&events_->listener);
    pw_filter_destroy(filter_);
}

GlobalID CaptureNode::nodeId() const {
    if (!filter_) return 0;
    const std::uint32_t id = pw_filter_get_node_id(filter_);
    return id == SPA_ID_INVALID ? 0 : id;
}

void CaptureNode::startDelivery(std::shared_ptr<SerialQueue> queue, const CaptureFormat& format,
                                FramesCallback frames) {
    if (delivery_ || !queue) return;
    delivery_ = std::make_shared<Delivery>(format, std::move(frames));
    queueOwner_ = std::move(queue);
    queueOwner_->setDoorbell([delivery = delivery_] { delivery->drain(); });
    deliveryRaw_.store(delivery_.get());
    queue_.store(queueOwner_.get());
    delivering_.store(true);
}

void CaptureNode::stopDelivery() {
    delivering_.store(false);
    // A cycle that saw delivery on finishes its hand-over within microseconds (seq_cst on both
    // sides: either the cycle saw delivering_ false, or this loop sees it in the cycle).
    while (inCycle_.load()) std::this_thread::yield();
    if (delivery_) delivery_->active.store(false, std::memory_order_release);
    queue_.store(nullptr);
    deliveryRaw_.store(nullptr);
    queueOwner_.reset();  // no cycle rings it any more
}

void CaptureNode::onProcess(void* data, spa_io_position* position) {
    auto* self = static_cast<CaptureNode*>(data);
    const std::uint32_t frames = position ? static_cast<std::uint32_t>(position->clock.duration) : 0;
    // Taken every cycle, delivering or not, so the ports' buffers keep being recycled.
    const float* left = static_cast<const float*>(pw_filter_get_dsp_buffer(self->left_, frames));
    const float* right = static_cast<const float*>(pw_filter_get_dsp_buffer(self->right_, frames));
    self->inCycle_.store(true);
    if (self->delivering_.load()) {
        Delivery* delivery = self->deliveryRaw_.load();
        SerialQueue* queue = self->queue_.load();
        if (delivery && queue && frames > 0 && delivery->ring.push(left, right, frames)) queue->ringDoorbell();
    }
    self->inCycle_.store(false);
}

}  // namespace vesko::platform
