#pragma once
// The tap's mixing node, made in the server: one input per speaker position (the capture node's
// positions, kCaptureInputs), where the tap links every stream it takes, and a monitor output per
// position, which feeds the capture node. The server's mixer sums the streams there, as the sink
// sums them for its own monitor, so the helper's process takes one link per position in use
// however many streams play: its CPU and memory stay flat as streams are added, and what the
// server does per stream it would do anyway for a sink.
//
// It is an adapter over the null sink with no media class, so session managers and sound
// settings leave it alone; it is not lingering, so it goes with the helper's connection.
//
// Thread contract: everything here, the proxy's events included, runs on the PipeWire thread.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/pipewire/graph_cache.h"

struct pw_core;

namespace vesko::platform {

class MixNode {
public:
    // `rate`: the graph's default rate, the one its ports start at. `onChanged` runs on the
    // PipeWire thread when the node is bound, fails or is removed.
    MixNode(pw_core* core, const std::string& description, std::uint32_t rate, void (*onChanged)(void*),
            void* context);
    ~MixNode();
    MixNode(const MixNode&) = delete;
    MixNode& operator=(const MixNode&) = delete;

    // 0, or the negative errno of the call that failed to make the node.
    int status() const { return status_; }
    // The node's global id, 0 until the server has bound it.
    GlobalID nodeId() const;
    // The server refused the node or removed it: make a new one.
    bool gone() const;

private:
    struct Proxy;
    int status_ = 0;
    std::unique_ptr<Proxy> proxy_;
};

}  // namespace vesko::platform
