#include "platform/pipewire/capture_node.h"

#include <thread>

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include "platform/pipewire/serial_queue.h"

namespace vesko::platform {

struct CaptureNode::Events {
    spa_hook listener{};
    pw_filter_events table{};
    void (*onStateChanged)(void*) = nullptr;
    void* context = nullptr;
};

namespace {

void* addInputPort(pw_filter* filter, const char* name, const char* channel) {
    return pw_filter_add_port(filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, sizeof(int),
                              pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME, name,
                                                PW_KEY_AUDIO_CHANNEL, channel, nullptr),
                              nullptr, 0);
}

}  // namespace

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

    filter_ = pw_filter_new(core, "vesko-audio",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_CLASS, "Stream/Input/Audio", PW_KEY_NODE_NAME,
                                              "vesko-audio-tap", PW_KEY_NODE_DESCRIPTION, description.c_str(),
                                              PW_KEY_NODE_AUTOCONNECT, "false", "node.always-process", "true",
                                              PW_KEY_NODE_WANT_DRIVER, "true", nullptr));
    if (!filter_) return;
    pw_filter_add_listener(filter_, &events_->listener, &events_->table, this);
    left_ = addInputPort(filter_, kCaptureLeftPort, "FL");
    right_ = addInputPort(filter_, kCaptureRightPort, "FR");
    pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0);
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

void CaptureNode::startDelivery(std::shared_ptr<CycleRing> ring, SerialQueue* queue) {
    stopDelivery();
    ring_ = std::move(ring);
    ringRaw_.store(ring_.get());
    queue_.store(queue);
    delivering_.store(true);
}

void CaptureNode::stopDelivery() {
    delivering_.store(false);
    // A cycle that saw delivery on finishes its hand-over within microseconds.
    while (inCycle_.load()) std::this_thread::yield();
    queue_.store(nullptr);
    ringRaw_.store(nullptr);
}

void CaptureNode::onProcess(void* data, spa_io_position* position) {
    auto* self = static_cast<CaptureNode*>(data);
    const std::uint32_t frames = position ? static_cast<std::uint32_t>(position->clock.duration) : 0;
    // Taken every cycle, delivering or not, so the ports' buffers keep being recycled.
    const float* left = static_cast<const float*>(pw_filter_get_dsp_buffer(self->left_, frames));
    const float* right = static_cast<const float*>(pw_filter_get_dsp_buffer(self->right_, frames));
    self->inCycle_.store(true);
    if (self->delivering_.load()) {
        CycleRing* ring = self->ringRaw_.load();
        SerialQueue* queue = self->queue_.load();
        if (ring && queue && frames > 0 && ring->push(left, right, frames)) queue->ringDoorbell();
    }
    self->inCycle_.store(false);
}

}  // namespace vesko::platform
