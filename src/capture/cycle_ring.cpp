#include "capture/cycle_ring.h"

#include <algorithm>
#include <cstring>

namespace vesko::platform {

CycleRing::CycleRing(std::uint32_t slots, std::uint32_t framesPerSlot)
    : slots_(std::max<std::uint32_t>(slots, 1)),
      framesPerSlot_(std::max<std::uint32_t>(framesPerSlot, 1)),
      samples_(new float[std::size_t(slots_) * 2 * framesPerSlot_]),
      frames_(new std::uint32_t[slots_]()),
      stamps_(new CycleStamp[slots_]()),
      placed_(new std::uint32_t[slots_]()) {}

float* CycleRing::channel(std::uint32_t slot, int side) const noexcept {
    return samples_.get() + (std::size_t(slot) * 2 + static_cast<std::size_t>(side)) * framesPerSlot_;
}

bool CycleRing::push(const float* left, const float* right, std::uint32_t frames, const CycleStamp& stamp) noexcept {
    if (frames == 0) return true;
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    const std::uint64_t needed = (frames + framesPerSlot_ - 1) / framesPerSlot_;
    if (slots_ - (head - tail) < needed) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        droppedFrames_.fetch_add(frames, std::memory_order_relaxed);
        return false;
    }
    // Nothing waits, so no slot is in use: the cycle may go into the first one. Otherwise the slots
    // in use run on from the first index's, and the free ones follow them.
    if (head == tail) firstIndex_ = head;
    std::uint32_t done = 0;
    for (std::uint64_t index = head; done < frames; ++index) {
        const std::uint32_t count = std::min(framesPerSlot_, frames - done);
        const auto slot = static_cast<std::uint32_t>((index - firstIndex_) % slots_);
        placed_[index % slots_] = slot;
        const float* sources[2] = {left, right};
        for (int side = 0; side < 2; ++side) {
            float* target = channel(slot, side);
            if (sources[side])
                std::memcpy(target, sources[side] + done, count * sizeof(float));
            else
                std::memset(target, 0, count * sizeof(float));
        }
        frames_[index % slots_] = count;
        CycleStamp& share = stamps_[index % slots_];
        share = stamp;
        share.position += done;
        if (stamp.rate) share.nsec += static_cast<std::int64_t>(std::uint64_t(done) * 1'000'000'000u / stamp.rate);
        done += count;
    }
    head_.store(head + needed, std::memory_order_release);
    return true;
}

bool CycleRing::front(Slot& slot) const noexcept {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    const std::uint32_t placed = placed_[tail % slots_];
    slot = {channel(placed, 0), channel(placed, 1), frames_[tail % slots_], stamps_[tail % slots_]};
    return true;
}

void CycleRing::pop() noexcept { tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

}  // namespace vesko::platform
