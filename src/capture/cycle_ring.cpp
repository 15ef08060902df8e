/*
 * Copies each cycle into one circular float buffer per channel and describes it by pieces that the
 * consumer takes in order. head_ and tail_ only count up; their difference is the number of
 * waiting pieces. Storing tail_ in pop hands a piece's entry and its frames back to push.
 */
#include "capture/cycle_ring.h"

#include <algorithm>
#include <cstring>

namespace vesko::platform {

CycleRing::CycleRing(std::uint32_t frames, std::uint32_t cycles, std::uint32_t longestPiece)
    : frames_(std::max<std::uint32_t>(frames, 1)),
      cycles_(std::max<std::uint32_t>(cycles, 1)),
      longestPiece_(std::clamp<std::uint32_t>(longestPiece, 1, frames_)),
      samples_(new float[std::size_t(frames_) * 2]),
      pieces_(new Piece[cycles_]) {}  // left as it comes: untouched pages stay unmapped

bool CycleRing::push(const float* left, const float* right, std::uint32_t frames, const CycleStamp& stamp) noexcept {
    if (frames == 0) return true;
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    // Nothing waits, so nothing is in use: the cycle may go to the very beginning. Otherwise the
    // frames in use run from the oldest piece's to writeFrame_, around the end of the buffer.
    std::uint32_t free = frames_;
    if (head == tail) {
        firstIndex_ = head;
        writeFrame_ = 0;
    } else {
        // With 100 frames, the oldest piece at 10 and writeFrame_ at 90, (10 + 100 - 90) % 100
        // leaves 20 free. A result of 0 means full, since the empty ring was handled above.
        free = (pieces_[entryOf(tail)].offset + frames_ - writeFrame_) % frames_;
    }
    const auto piecesOf = [this](std::uint32_t count) { return (count + longestPiece_ - 1) / longestPiece_; };
    const std::uint32_t beforeEnd = std::min(frames, frames_ - writeFrame_);
    // Must equal the number of pieces the loop below makes: 250 frames with 120 before the end and
    // pieces of 100 give 100, 20, 100, 30, so 2 + 2.
    const std::uint64_t needed = piecesOf(beforeEnd) + piecesOf(frames - beforeEnd);
    if (frames > free || cycles_ - (head - tail) < needed) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        droppedFrames_.fetch_add(frames, std::memory_order_relaxed);
        return false;
    }
    std::uint32_t done = 0;
    for (std::uint64_t index = head; done < frames; ++index) {
        if (writeFrame_ == frames_) writeFrame_ = 0;
        const std::uint32_t count = std::min({longestPiece_, frames - done, frames_ - writeFrame_});
        const float* sources[2] = {left, right};
        for (int side = 0; side < 2; ++side) {
            float* target = samples_.get() + std::size_t(side) * frames_ + writeFrame_;
            if (sources[side])
                std::memcpy(target, sources[side] + done, count * sizeof(float));
            else
                std::memset(target, 0, count * sizeof(float));
        }
        Piece& entry = pieces_[entryOf(index)];
        entry.offset = writeFrame_;
        entry.frames = count;
        entry.stamp = stamp;
        entry.stamp.position += done;
        // Counted from the cycle's start, so rounding does not add up: 480 frames in at 48000 is
        // 10,000,000 ns.
        if (stamp.rate)
            entry.stamp.nsec += static_cast<std::int64_t>(std::uint64_t(done) * 1'000'000'000u / stamp.rate);
        writeFrame_ += count;
        done += count;
    }
    // One store publishes all the pieces, so the consumer never sees part of a cycle.
    head_.store(head + needed, std::memory_order_release);
    return true;
}

bool CycleRing::front(Slot& slot) const noexcept {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    const Piece& entry = pieces_[entryOf(tail)];
    slot = {samples_.get() + entry.offset, samples_.get() + frames_ + entry.offset, entry.frames, entry.stamp};
    return true;
}

// Only after front returned true: nothing here stops tail_ from passing head_.
void CycleRing::pop() noexcept { tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

}  // namespace vesko::platform
