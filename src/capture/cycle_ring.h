#pragma once
// The hand-off of captured cycles from the backend's real-time thread to the delivery queue: a
// bounded, preallocated single-producer/single-consumer ring of two-channel slots.
//
// Thread contract: exactly one producer thread calls push (the real-time data thread: it never
// waits, allocates or locks there) and exactly one consumer thread calls front/pop (the delivery
// queue).
// A cycle that does not fit in the free slots is dropped whole; a cycle longer than one slot takes
// several consecutive slots. A push into an empty ring starts again at the first slot, so while
// the consumer keeps up only the first few slots are ever touched: the rest of the ring becomes
// resident only when a stall fills it.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/cycle_sink.h"

namespace vesko::platform {

class CycleRing {
public:
    // Main thread: allocates everything the ring will ever use.
    CycleRing(std::uint32_t slots, std::uint32_t framesPerSlot);
    CycleRing(const CycleRing&) = delete;
    CycleRing& operator=(const CycleRing&) = delete;

    // Producer. A null channel stands for silence. False when the cycle was dropped. `stamp` places
    // the cycle in time; each slot of a long cycle gets its own share of it.
    bool push(const float* left, const float* right, std::uint32_t frames, const CycleStamp& stamp = {}) noexcept;

    struct Slot {
        const float* left;
        const float* right;
        std::uint32_t frames;
        CycleStamp stamp;
    };
    // Consumer. The oldest slot not yet popped; its data stays valid until pop.
    bool front(Slot& slot) const noexcept;
    void pop() noexcept;

    // Any thread: whether cycles wait for the consumer (a glance: it may change at once).
    bool waiting() const noexcept {
        return head_.load(std::memory_order_acquire) != tail_.load(std::memory_order_acquire);
    }

    // Any thread: cycles dropped so far, and their frames. Their place in time stays known: the
    // stamps of the cycles after them tell how long the gap was.
    std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    std::uint64_t droppedFrames() const noexcept { return droppedFrames_.load(std::memory_order_relaxed); }

private:
    float* channel(std::uint32_t slot, int side) const noexcept;

    const std::uint32_t slots_;
    const std::uint32_t framesPerSlot_;
    std::unique_ptr<float[]> samples_;
    std::unique_ptr<std::uint32_t[]> frames_;
    std::unique_ptr<CycleStamp[]> stamps_;
    // Which slot holds each waiting cycle, by index % slots_; written by the producer before it
    // publishes the index, so the consumer reads it after acquiring head_.
    std::unique_ptr<std::uint32_t[]> placed_;
    std::uint64_t firstIndex_ = 0;  // producer only: the index that went into the first slot
    alignas(64) std::atomic<std::uint64_t> head_{0};  // written by the producer
    alignas(64) std::atomic<std::uint64_t> tail_{0};  // written by the consumer
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> droppedFrames_{0};
};

}  // namespace vesko::platform
