#pragma once
// The program's own capture node: a PipeWire filter with two 32-bit float DSP input ports, FL and
// FR ("input_FL", "input_FR"). It runs every graph cycle, linked or not (node.always-process), so
// a silent graph still yields zeros at the graph rate. While delivery is on, each cycle's two port
// buffers go into a CycleRing and the IO queue's doorbell is rung.
//
// Thread contract:
//  - constructor, destructor, nodeId(): the PipeWire thread.
//  - startDelivery, stopDelivery: the main thread.
//  - the process callback: PipeWire's real-time data thread. It never waits, allocates or locks.
#include <atomic>
#include <memory>
#include <string>

#include "platform/pipewire/cycle_ring.h"
#include "platform/pipewire/graph_cache.h"

struct pw_core;
struct pw_filter;
struct spa_io_position;

namespace vesko::platform {

class SerialQueue;

inline constexpr const char* kCaptureLeftPort = "input_FL";
inline constexpr const char* kCaptureRightPort = "input_FR";

class CaptureNode {
public:
    // `onStateChanged` runs on the PipeWire thread when the node's state changes.
    CaptureNode(pw_core* core, const std::string& description, void (*onStateChanged)(void*), void* context);
    ~CaptureNode();
    CaptureNode(const CaptureNode&) = delete;
    CaptureNode& operator=(const CaptureNode&) = delete;

    // The node's global id, 0 until the server has registered it.
    GlobalID nodeId() const;

    // Cycles land in `ring` and ring `queue`'s doorbell from the next cycle on.
    void startDelivery(std::shared_ptr<CycleRing> ring, SerialQueue* queue);
    // Returns once no cycle is being handed over any more.
    void stopDelivery();

private:
    static void onProcess(void* data, spa_io_position* position);

    pw_filter* filter_ = nullptr;
    void* left_ = nullptr;
    void* right_ = nullptr;
    struct Events;
    std::unique_ptr<Events> events_;

    std::shared_ptr<CycleRing> ring_;  // main thread; the data thread uses ringRaw_
    std::atomic<CycleRing*> ringRaw_{nullptr};
    std::atomic<SerialQueue*> queue_{nullptr};
    std::atomic<bool> delivering_{false};
    std::atomic<bool> inCycle_{false};
};

}  // namespace vesko::platform
