#include "capture/frame_stretch.h"

namespace vesko::platform {

FrameStretch::FrameStretch(std::uint32_t mostFrames)
    : mostFrames_(mostFrames > 0 ? mostFrames : 1),
      left_(new float[std::size_t(mostFrames_) + 1]()),
      right_(new float[std::size_t(mostFrames_) + 1]()) {}

int FrameStretch::interrupt(bool silence) {
    if (silence) lastLeft_ = lastRight_ = 0;
    steer_ = 0;
    if (direction_ == 0) return 0;
    const int done = static_cast<int>(given_) - static_cast<int>(taken_);
    direction_ = 0;
    return done;
}

FrameStretch::Block FrameStretch::stretch(const float* left, const float* right, std::uint32_t frames,
                                          std::uint32_t& used) {
    // In whole numbers: frame n out (from 1) lies at n * kSpan / out - 1 frames in, so it is due once
    // frame i is in when n * kSpan <= (i + 1) * out, at the fraction (n * kSpan - i * out) / out of
    // the way from frame i - 1 to frame i.
    const std::uint64_t span = kSpan;
    const std::uint64_t out = kSpan + direction_;
    std::uint32_t made = 0;
    used = 0;
    if (frames > mostFrames_) frames = mostFrames_;  // at most one frame more out than in: the scratch holds it
    while (used < frames && direction_ != 0) {
        const std::uint64_t i = taken_;
        const float l = left[used], r = right[used];
        for (std::uint64_t n = given_ + 1; n * span <= (i + 1) * out; n = given_ + 1) {
            const float f = static_cast<float>(static_cast<double>(n * span - i * out) / static_cast<double>(out));
            left_[made] = lastLeft_ + f * (l - lastLeft_);
            right_[made] = lastRight_ + f * (r - lastRight_);
            ++made;
            ++given_;
        }
        lastLeft_ = l;
        lastRight_ = r;
        ++taken_;
        ++used;
        if (taken_ == kSpan) direction_ = 0;
    }
    return Block{left_.get(), right_.get(), made};
}

}  // namespace vesko::platform
