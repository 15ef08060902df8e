// The sample path: the delivery queue only. deliver reduces one block of captured frames to mono
// and writes it to stdout. It allocates only when scratch must grow (or to tell the main queue of
// a failed write), takes no lock and logs nothing; the mono layouts write the audio system's own
// memory straight to stdout. The averaging kernels live here too, compiled for speed (see
// src/CMakeLists.txt).
#include <algorithm>

#include "platform/queues.h"
#include "tap/downmix.h"
#include "tap/system_tap.h"

// The build may ask for extra instruction-set clones of the kernels (chosen when the program
// loads); by default there is one plain build of each.
#ifndef VESKO_KERNEL_CLONES
#define VESKO_KERNEL_CLONES
#endif
#define VESKO_INLINE [[gnu::always_inline]] inline

namespace vesko {

namespace {

template <int Channels>
VESKO_INLINE void averageInterleavedFixed(const float* __restrict in, float* __restrict out, std::uint32_t frames) {
    const float divisor = static_cast<float>(Channels);
    for (std::uint32_t f = 0; f < frames; ++f) {
        const float* frame = in + std::size_t(f) * Channels;
        float sum = 0.0f;
        for (int k = 0; k < Channels; ++k) sum += frame[k];
        out[f] = sum / divisor;
    }
}

// All `Count` buffers hold every frame: one pass, each sum kept in a register.
template <int Count>
VESKO_INLINE void averageFullBuffers(const float* const* buffers, float* __restrict out, std::uint32_t frames, float divisor) {
    const float* __restrict b[Count];
    for (int j = 0; j < Count; ++j) b[j] = buffers[j];
    for (std::uint32_t i = 0; i < frames; ++i) {
        float sum = 0.0f + b[0][i];
        for (int j = 1; j < Count; ++j) sum += b[j][i];
        out[i] = sum / divisor;
    }
}

}  // namespace

VESKO_KERNEL_CLONES void averageInterleaved(const float* in, float* out, std::uint32_t frames, std::int64_t channels) {
    switch (channels) {
        case 2: return averageInterleavedFixed<2>(in, out, frames);
        case 3: return averageInterleavedFixed<3>(in, out, frames);
        case 4: return averageInterleavedFixed<4>(in, out, frames);
        case 6: return averageInterleavedFixed<6>(in, out, frames);
        case 8: return averageInterleavedFixed<8>(in, out, frames);
        default: break;
    }
    const float divisor = static_cast<float>(channels);
    for (std::uint32_t f = 0; f < frames; ++f) {
        const float* frame = in + std::size_t(f) * std::size_t(channels);
        float sum = 0.0f;
        for (std::int64_t k = 0; k < channels; ++k) sum += frame[k];
        out[f] = sum / divisor;
    }
}

VESKO_KERNEL_CLONES void averageBuffers(std::span<const platform::SampleBuffer> list, float* out, std::uint32_t frames) {
    const auto count = static_cast<std::uint32_t>(list.size());
    const float divisor = static_cast<float>(count);
    // Up to eight buffers that all hold every frame: one pass.
    constexpr std::uint32_t kFused = 8;
    if (count <= kFused) {
        const float* withData[kFused];
        std::uint32_t filled = 0;
        bool allFull = true;
        for (const platform::SampleBuffer& buffer : list) {
            if (buffer.data == nullptr) continue;
            withData[filled++] = static_cast<const float*>(buffer.data);
            allFull = allFull && buffer.byteSize / 4 >= frames;
        }
        if (allFull) {
            switch (filled) {
                case 1: return averageFullBuffers<1>(withData, out, frames, divisor);
                case 2: return averageFullBuffers<2>(withData, out, frames, divisor);
                case 3: return averageFullBuffers<3>(withData, out, frames, divisor);
                case 4: return averageFullBuffers<4>(withData, out, frames, divisor);
                case 5: return averageFullBuffers<5>(withData, out, frames, divisor);
                case 6: return averageFullBuffers<6>(withData, out, frames, divisor);
                case 7: return averageFullBuffers<7>(withData, out, frames, divisor);
                case 8: return averageFullBuffers<8>(withData, out, frames, divisor);
                default: break;
            }
        }
    }
    const float* first = static_cast<const float*>(list[0].data);
    for (std::uint32_t i = 0; i < frames; ++i) out[i] = 0.0f + first[i];
    for (std::uint32_t b = 1; b < count; ++b) {
        const platform::SampleBuffer& buffer = list[b];
        if (buffer.data == nullptr) continue;
        const float* samples = static_cast<const float*>(buffer.data);
        const std::uint32_t n = std::min(frames, buffer.byteSize / 4);
        for (std::uint32_t i = 0; i < n; ++i) out[i] += samples[i];
    }
    for (std::uint32_t i = 0; i < frames; ++i) out[i] = out[i] / divisor;
}

void SystemTap::write(const float* samples, std::uint32_t frames) {
    const SampleOutput::Outcome outcome = output.write(samples, std::int64_t(frames) * 4);
    if (outcome.filledFrames == 0 && outcome.failure == 0) return;
    // Rare (a write failed, or the zeros owed for one are out): the main queue tells the parent.
    std::weak_ptr<SystemTap> weak = weak_from_this();
    platform::mainQueueAsync([weak, outcome] {
        std::shared_ptr<SystemTap> self = weak.lock();
        if (!self) return;
        if (outcome.failure != 0) {
            platform::CaptureNotice notice{platform::CaptureNotice::Kind::writeFailed, 0, 0};
            notice.status = -outcome.failure;
            self->noticed(notice);
        }
        if (outcome.filledFrames > 0)
            self->noticed({platform::CaptureNotice::Kind::framesFilled, outcome.filledFrames, 0});
    });
}

void SystemTap::deliver(std::span<const platform::SampleBuffer> block, std::int64_t channels, bool interleaved) {
    if (block.empty()) return;
    const platform::SampleBuffer& first = block[0];
    if (first.data == nullptr) return;
    const std::uint32_t byteSize = first.byteSize;
    const float* firstSamples = static_cast<const float*>(first.data);

    std::uint32_t frames = 0;
    if (interleaved) {
        frames = static_cast<std::uint32_t>(std::uint64_t(byteSize) / (std::uint64_t(channels) * 4));
        if (channels == 1) {
            write(firstSamples, frames);
            return;
        }
        if (frames == 0) return;
        growScratch(frames);
        averageInterleaved(firstSamples, scratch.data(), frames, channels);
    } else {
        frames = byteSize / 4;
        if (block.size() == 1) {
            write(firstSamples, frames);
            return;
        }
        if (frames == 0) return;
        growScratch(frames);
        averageBuffers(block, scratch.data(), frames);
    }
    write(scratch.data(), frames);
}

void SystemTap::growScratch(std::uint32_t frames) {
    // Replaced by exactly `frames` zeros when too small, never shrunk: the only allocation here.
    if (scratch.size() < frames) scratch = std::vector<float>(frames, 0.0f);
}

}  // namespace vesko
