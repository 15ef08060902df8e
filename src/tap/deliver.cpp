// The sample path: ioQueue only. Allocates only when scratch must grow, takes no lock, logs
// nothing; the direct layouts write Core Audio's (or PipeWire's) memory straight to stdout.
#include "app/output.h"
#include "tap/downmix.h"
#include "tap/system_tap.h"

namespace vesko {

namespace {
constexpr int kStdout = 1;
}  // namespace

void SystemTap::deliver(const platform::AudioBufferList& input, std::int64_t channels, bool interleaved) {
    if (input.numberBuffers == 0) return;
    const platform::AudioBuffer& first = platform::bufferAt(input, 0);
    if (first.data == nullptr) return;
    const std::uint32_t byteSize = first.dataByteSize;
    const float* firstSamples = static_cast<const float*>(first.data);

    std::uint32_t frames = 0;
    if (interleaved) {
        frames = static_cast<std::uint32_t>(std::uint64_t(byteSize) / (std::uint64_t(channels) * 4));
        if (channels == 1) {
            writeAll(kStdout, firstSamples, std::int64_t(frames) * 4);
            return;
        }
        if (frames == 0) return;
        growScratch(frames);
        averageInterleaved(firstSamples, scratch.data(), frames, channels);
    } else {
        frames = byteSize / 4;
        if (input.numberBuffers == 1) {
            writeAll(kStdout, firstSamples, std::int64_t(frames) * 4);
            return;
        }
        if (frames == 0) return;
        growScratch(frames);
        averageBuffers(input, scratch.data(), frames);
    }
    writeAll(kStdout, scratch.data(), std::int64_t(frames) * 4);
}

void SystemTap::growScratch(std::uint32_t frames) {
    // Replaced by exactly `frames` zeros when too small, never shrunk: the only allocation here.
    if (scratch.size() < frames) scratch = std::vector<float>(frames, 0.0f);
}

}  // namespace vesko
