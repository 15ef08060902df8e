#pragma once
// The program's own capture node: a PipeWire filter with a 32-bit float DSP input port per speaker
// position (kCaptureInputs: "input_MONO", "input_FL", ...). It runs every graph cycle, linked or not
// (node.always-process), so a silent graph still yields zeros at the graph rate. While delivery is
// on, each cycle's inputs are mixed to two sides (mixToStereo, over the layout the tap last gave,
// into buffers made beforehand) and go to the capture's cycle sink with the cycle's place in time
// (its clock position), which lines them up and hands them to the frame callback on the delivery
// queue.
//
// Thread contract:
//  - constructor, destructor, status(), nodeId(), setInputPositions: the PipeWire thread.
//  - startDelivery, stopDelivery: the main thread.
//  - the process callback: PipeWire's real-time data thread. It never waits, allocates, locks or
//    logs.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/audio_backend.h"
#include "platform/cycle_sink.h"
#include "platform/pipewire/capture_mix.h"
#include "platform/pipewire/graph_cache.h"

struct pw_core;
struct pw_filter;
struct spa_io_position;

namespace vesko::platform {

class CaptureNode {
public:
    // `onStateChanged` runs on the PipeWire thread when the node's state changes.
    CaptureNode(pw_core* core, const std::string& description, void (*onStateChanged)(void*), void* context);
    ~CaptureNode();
    CaptureNode(const CaptureNode&) = delete;
    CaptureNode& operator=(const CaptureNode&) = delete;

    // 0, or the negative errno of the call that failed to make the node, named by failedStep().
    int status() const { return status_; }
    const char* failedStep() const { return failedStep_; }
    // The node's global id, 0 until the server has registered it.
    GlobalID nodeId() const;
    // PipeWire thread: how long ago the latest cycle began, nothing before the first.
    std::optional<std::chrono::nanoseconds> sinceLastCycle() const;
    // PipeWire thread: has the server work out its graph again, which sets every node that should
    // run running again, a stream left in the error state included. It changes the node's sync
    // group, which matters only to nodes that ask to be kept in sync, as this one does not.
    void recalculateGraph();

    // PipeWire thread: how many positions each input carries (GraphCache::countPositions), which
    // the downmix's bound counts; the data thread takes it from its next cycle on.
    void setInputPositions(const std::uint8_t (&positions)[kCaptureInputCount]);
    // PipeWire thread: the drivers that drive nothing that plays (the server's own timers, the
    // mixing node when it drives); cycles they run are stamped idle from the next one on.
    static constexpr std::size_t kIdleClocks = 3;
    void setIdleClocks(const GlobalID (&clocks)[kIdleClocks]);

    // Once. From the next cycle on, cycles go to `delivery`, which the node keeps alive until
    // stopDelivery.
    void startDelivery(std::shared_ptr<CycleSink> delivery);
    // Returns once no cycle is being handed over any more, and lets the delivery go. Idempotent.
    void stopDelivery();

private:
    static void onProcess(void* data, spa_io_position* position);

    int status_ = 0;
    const char* failedStep_ = "";
    pw_filter* filter_ = nullptr;
    void* ports_[kCaptureInputCount] = {};
    // The mix of a cycle, made here: the data thread never allocates. Longer cycles go in pieces.
    static constexpr std::uint32_t kMixFrames = 8192;
    std::unique_ptr<float[]> mixLeft_;
    std::unique_ptr<float[]> mixRight_;
    struct Events;
    std::unique_ptr<Events> events_;

    std::shared_ptr<CycleSink> delivery_;           // main or PipeWire thread
    std::atomic<CycleSink*> deliveryRaw_{nullptr};  // what the data thread reads
    std::atomic<bool> delivering_{false};
    std::atomic<bool> inCycle_{false};
    std::atomic<std::int64_t> lastCycleNsec_{0};  // CLOCK_MONOTONIC, written by the data thread
    std::atomic<std::uint8_t> inputPositions_[kCaptureInputCount] = {};  // PipeWire thread to data thread
    std::atomic<GlobalID> idleClocks_[kIdleClocks] = {};                 // PipeWire thread to data thread; 0: none
    bool ownSyncGroup_ = false;                    // PipeWire thread
};

}  // namespace vesko::platform
