#pragma once
// The averaging kernels behind deliver. Each sample's additions happen in a fixed order (channels
// from the lowest up, buffers in list order, starting from +0.0) and one true 32-bit division
// comes last, so the result is bit-exact with the plain loop however the compiler vectorises.
#include <cstdint>
#include <span>

#include "platform/audio_backend.h"

namespace vesko {

// out[f] = (0 + in[f*channels] + ... + in[f*channels + channels-1]) / channels, for f < frames.
void averageInterleaved(const float* in, float* out, std::uint32_t frames, std::int64_t channels);

// out[i] = (0 + b0[i] + b1[i] + ...) / list.size(), for i < frames, over the buffers in list
// order. A buffer without data adds nothing but counts in the divisor (a silent channel); a buffer
// shorter than `frames` adds only the samples it holds. The first buffer holds data and all frames.
void averageBuffers(std::span<const platform::SampleBuffer> list, float* out, std::uint32_t frames);

}  // namespace vesko
