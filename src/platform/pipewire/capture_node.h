#pragma once
// The program's own capture node: a PipeWire filter with two 32-bit float DSP input ports, FL and
// FR ("input_FL", "input_FR"). It runs every graph cycle, linked or not (node.always-process), so
// a silent graph still yields zeros at the graph rate. While delivery is on, each cycle's two port
// buffers go into a CycleRing and the delivery queue's doorbell is rung; the doorbell drains the
// ring into the frame callback, one block per slot: two one-channel buffers (left, right) that
// point into the slot.
//
// Thread contract:
//  - constructor, destructor, status(), nodeId(): the PipeWire thread.
//  - startDelivery, stopDelivery: the main thread.
//  - the process callback: PipeWire's real-time data thread. It never waits, allocates, locks or
//    logs.
//  - the drain and so the frame callback: the delivery queue. It allocates and locks nothing.
#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/audio_backend.h"
#include "platform/pipewire/graph_cache.h"

struct pw_core;
struct pw_filter;
struct spa_io_position;

namespace vesko::platform {

inline constexpr const char* kCaptureLeftPort = "input_FL";
inline constexpr const char* kCaptureRightPort = "input_FR";

using FramesCallback = std::function<void(const CaptureFormat& format, std::span<const SampleBuffer> block)>;

class CaptureNode {
public:
    // `onStateChanged` runs on the PipeWire thread when the node's state changes.
    CaptureNode(pw_core* core, const std::string& description, void (*onStateChanged)(void*), void* context);
    ~CaptureNode();
    CaptureNode(const CaptureNode&) = delete;
    CaptureNode& operator=(const CaptureNode&) = delete;

    // 0, or the negative errno of the call that failed to make the node.
    int status() const { return status_; }
    // The node's global id, 0 until the server has registered it.
    GlobalID nodeId() const;

    // Once. From the next cycle on, cycles reach `frames` on `queue` in `format`; the node keeps
    // the queue alive until stopDelivery. Allocates the ring here, so the cycles themselves
    // allocate nothing.
    void startDelivery(std::shared_ptr<SerialQueue> queue, const CaptureFormat& format, FramesCallback frames);
    // Returns once no cycle is being handed over any more and no further block will be delivered
    // (one being delivered right now may finish), and lets the queue go. Idempotent.
    void stopDelivery();

private:
    static void onProcess(void* data, spa_io_position* position);

    int status_ = 0;
    pw_filter* filter_ = nullptr;
    void* left_ = nullptr;
    void* right_ = nullptr;
    struct Events;
    std::unique_ptr<Events> events_;

    // The ring, the frame callback and the on/off switch of the drain; shared with the queue's
    // doorbell, which may still run after the node is gone.
    struct Delivery;
    std::shared_ptr<Delivery> delivery_;           // main thread
    std::shared_ptr<SerialQueue> queueOwner_;      // main thread
    std::atomic<Delivery*> deliveryRaw_{nullptr};  // what the data thread reads
    std::atomic<SerialQueue*> queue_{nullptr};
    std::atomic<bool> delivering_{false};
    std::atomic<bool> inCycle_{false};
};

}  // namespace vesko::platform
