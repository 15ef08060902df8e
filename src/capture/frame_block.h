#pragma once
// A run of frames of the capture's two channels, a buffer each: what the rate converter and the
// frame stretch hand on.
#include <cstdint>

namespace vesko::platform {

struct FrameBlock {
    const float* left;
    const float* right;
    std::uint32_t frames;
};

}  // namespace vesko::platform
