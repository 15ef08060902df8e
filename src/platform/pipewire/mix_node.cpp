#include "platform/pipewire/mix_node.h"

#include <cerrno>

#include <pipewire/pipewire.h>

#include "platform/pipewire/capture_mix.h"

namespace vesko::platform {

struct MixNode::Proxy {
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    pw_proxy_events events{};
    GlobalID global = 0;
    bool gone = false;
    void (*onChanged)(void*) = nullptr;
    void* context = nullptr;

    void changed() {
        if (onChanged) onChanged(context);
    }
};

MixNode::MixNode(pw_core* core, const std::string& description, void (*onChanged)(void*), void* context)
    : proxy_(std::make_unique<Proxy>()) {
    proxy_->onChanged = onChanged;
    proxy_->context = context;

    std::string positions = "[";
    for (const CaptureInput& input : kCaptureInputs) (positions += ' ') += input.channel;
    positions += " ]";
    pw_properties* props = pw_properties_new(
        "factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, "vesko-audio-mix", PW_KEY_NODE_DESCRIPTION,
        description.c_str(),
        // Not a sink anyone may choose: no media class, so no session item, no policy, no volume.
        PW_KEY_MEDIA_CLASS, "", PW_KEY_NODE_AUTOCONNECT, "false", PW_KEY_OBJECT_LINGER, "false",
        // It must never clock the sinks it sits beside. Servers that know the key make it a plain
        // follower. Older ones (0.3) make every null sink a driver; with no driver priority of its
        // own it ranks below every device (session managers give those one) and below the sinks
        // that were there before it. No number can rank it lower: 0.3.65 reads the priority as
        // unsigned, so -1 would rank it above everything.
        PW_KEY_NODE_DRIVER, "false", "audio.position", positions.c_str(),
        "adapter.auto-port-config", "{ mode = dsp monitor = true position = preserve }", nullptr);
    errno = 0;
    proxy_->proxy = static_cast<pw_proxy*>(
        pw_core_create_object(core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
    pw_properties_free(props);
    if (!proxy_->proxy) {
        status_ = errno != 0 ? -errno : -ENOMEM;
        return;
    }
    proxy_->events.version = PW_VERSION_PROXY_EVENTS;
    proxy_->events.bound = [](void* data, std::uint32_t global) {
        auto* self = static_cast<Proxy*>(data);
        self->global = global;
        self->changed();
    };
    proxy_->events.error = [](void* data, int, int, const char*) {
        auto* self = static_cast<Proxy*>(data);
        self->gone = true;
        self->changed();
    };
    proxy_->events.removed = [](void* data) {
        auto* self = static_cast<Proxy*>(data);
        self->gone = true;
        self->changed();
    };
    pw_proxy_add_listener(proxy_->proxy, &proxy_->listener, &proxy_->events, proxy_.get());
}

MixNode::~MixNode() {
    if (!proxy_->proxy) return;
    spa_hook_remove(&proxy_->listener);
    pw_proxy_destroy(proxy_->proxy);
}

GlobalID MixNode::nodeId() const { return proxy_->gone ? 0 : proxy_->global; }

bool MixNode::gone() const { return proxy_->gone; }

}  // namespace vesko::platform
