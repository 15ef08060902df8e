#include "platform/pipewire/cycle_ring.h"

#include <algorithm>
#include <cstring>

namespace vesko::platform {

CycleRing::CycleRing(std::uint32_t slots, std::uint32_t framesPerSlot)
    : slots_(std::max<std::uint32_t>(slots, 1)),
      framesPerSlot_(std::max<std::uint32_t>(framesPerSlot, 1)),
      samples_(new float[std::size_t(slots_) * 2 * framesPerSlot_]),
      frames_(new std::uint32_t[slots_]()),
      stamps_(new CycleStamp[slots_]()) {}

float* CycleRing::channel(std::uint64_t index, int side) const noexcept {
    const std::size_t slot = static_cast<std::size_t>(index % slots_);
    return samples_.get() + (slot * 2 + static_cast<std::size_t>(side)) * framesPerSlot_;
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
    std::uint32_t done = 0;
    for (std::uint64_t index = head; done < frames; ++index) {
        const std::uint32_t count = std::min(framesPerSlot_, frames - done);
        const float* sources[2] = {left, right};
        for (int side = 0; side < 2; ++side) {
            float* target = channel(index, side);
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
    slot = {channel(tail, 0), channel(tail, 1), frames_[tail % slots_], stamps_[tail % slots_]};
    return true;
}

void CycleRing::pop() noexcept { tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

}  // namespace vesko::platform
