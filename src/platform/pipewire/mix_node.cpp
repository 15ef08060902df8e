#include "platform/pipewire/mix_node.h"

#include <cerrno>
#include <cstring>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/type-info.h>
#include <spa/pod/builder.h>

#include "platform/pipewire/capture_mix.h"

namespace vesko::platform {

namespace {

std::uint32_t spaChannel(const char* name) {
    for (const spa_type_info* type = spa_type_audio_channel; type->name; ++type) {
        const char* colon = std::strrchr(type->name, ':');
        if (colon && std::strcmp(colon + 1, name) == 0) return type->type;
    }
    return SPA_AUDIO_CHANNEL_UNKNOWN;
}

// Asks for the ports as a session manager configures a sink's: a DSP input per position, each with
// a monitor output. Sent by the helper itself: the server's own adapter.auto-port-config is not
// applied to a node made through the factory on every version (PipeWire 1.4 leaves one port).
void configurePorts(pw_proxy* node, std::uint32_t rate) {
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32P;
    info.rate = rate;
    info.channels = kCaptureInputCount;
    for (std::size_t i = 0; i < kCaptureInputCount; ++i) info.position[i] = spaChannel(kCaptureInputs[i].channel);
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamPortConfig, SPA_PARAM_PortConfig);
    spa_pod_builder_add(&builder, SPA_PARAM_PORT_CONFIG_direction, SPA_POD_Id(SPA_DIRECTION_INPUT),
                        SPA_PARAM_PORT_CONFIG_mode, SPA_POD_Id(SPA_PARAM_PORT_CONFIG_MODE_dsp),
                        SPA_PARAM_PORT_CONFIG_monitor, SPA_POD_Bool(true), 0);
    spa_pod_builder_prop(&builder, SPA_PARAM_PORT_CONFIG_format, 0);
    spa_format_audio_raw_build(&builder, SPA_PARAM_Format, &info);
    const auto* param = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
    pw_node_set_param(reinterpret_cast<pw_node*>(node), SPA_PARAM_PortConfig, 0, param);
}

}  // namespace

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

MixNode::MixNode(pw_core* core, const std::string& description, std::uint32_t rate, void (*onChanged)(void*),
                 void* context)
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
        PW_KEY_NODE_DRIVER, "false", "audio.position", positions.c_str(), nullptr);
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
    configurePorts(proxy_->proxy, rate);
}

MixNode::~MixNode() {
    if (!proxy_->proxy) return;
    spa_hook_remove(&proxy_->listener);
    pw_proxy_destroy(proxy_->proxy);
}

GlobalID MixNode::nodeId() const { return proxy_->gone ? 0 : proxy_->global; }

bool MixNode::gone() const { return proxy_->gone; }

}  // namespace vesko::platform
