#pragma once
// The hand-off of captured cycles from the backend's real-time thread to the delivery queue: a
// bounded, preallocated single-producer/single-consumer ring of two-channel cycles.
//
// Thread contract: exactly one producer thread calls push (the real-time data thread: it never
// waits, allocates or locks there) and exactly one consumer thread calls front/pop (the delivery
// queue).
// The ring is bounded in frames and in cycles apart, so that it holds the same stretch of time
// whether the graph runs 32-frame or 8192-frame cycles. A cycle's frames lie one after the other in
// a shared buffer; a cycle longer than the longest piece, or one that reaches the buffer's end,
// comes out as several consecutive pieces, each with its own share of the stamp. A cycle that does
// not fit is dropped whole. A push into an empty ring starts again at the buffer's and the cycle
// list's beginning, so while the consumer keeps up only their first pages are ever touched: the rest
// becomes resident only when a stall fills it.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/cycle_sink.h"

namespace vesko::platform {

class CycleRing {
public:
    // Main thread: allocates everything the ring will ever use: `frames` frames of each channel,
    // room for `cycles` waiting pieces, none longer than `longestPiece` frames.
    CycleRing(std::uint32_t frames, std::uint32_t cycles, std::uint32_t longestPiece);
    CycleRing(const CycleRing&) = delete;
    CycleRing& operator=(const CycleRing&) = delete;

    // Producer. A null channel stands for silence. False when the cycle was dropped. `stamp` places
    // the cycle in time; each piece of a split cycle gets its own share of it.
    bool push(const float* left, const float* right, std::uint32_t frames, const CycleStamp& stamp = {}) noexcept;

    struct Slot {
        const float* left;
        const float* right;
        std::uint32_t frames;
        CycleStamp stamp;
    };
    // Consumer. The oldest piece not yet popped; its data stays valid until pop.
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
    struct Piece {
        std::uint32_t offset;  // its first frame in the buffer
        std::uint32_t frames;
        CycleStamp stamp;
    };
    // Where the piece with index `index` is kept: pieces run on from the first index's, which went
    // into the list's first entry.
    std::uint32_t entryOf(std::uint64_t index) const noexcept {
        return static_cast<std::uint32_t>((index - firstIndex_) % cycles_);
    }

    const std::uint32_t frames_;
    const std::uint32_t cycles_;
    const std::uint32_t longestPiece_;
    std::unique_ptr<float[]> samples_;  // left channel's frames_, then the right's
    std::unique_ptr<Piece[]> pieces_;
    // Written by the producer only when nothing waits, so never while the consumer reads a piece:
    // the consumer reads it after acquiring a head_ the producer published after writing it.
    std::uint64_t firstIndex_ = 0;
    std::uint32_t writeFrame_ = 0;  // producer only: where the next frames go
    alignas(64) std::atomic<std::uint64_t> head_{0};  // written by the producer
    alignas(64) std::atomic<std::uint64_t> tail_{0};  // written by the consumer
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> droppedFrames_{0};
};

}  // namespace vesko::platform
