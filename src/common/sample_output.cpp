#include "common/sample_output.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "common/output.h"

namespace vesko {

namespace {

// The owed zeros' source: static, so paying a debt never allocates.
constexpr std::int64_t kZeroBytes = 16384;
const char kZeros[kZeroBytes] = {};

std::int64_t steadyNsec() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool closesForGood(int error) { return error == EPIPE || error == EBADF; }

}  // namespace

bool SampleOutput::payOwed() noexcept {
    while (owedBytes_ > 0) {
        const std::int64_t chunk = std::min(owedBytes_, kZeroBytes);
        const std::int64_t written = writeSome(descriptor_, kZeros, chunk);
        owedBytes_ -= written;
        if (written < chunk) return false;
    }
    return true;
}

void SampleOutput::failed(int error, std::int64_t unwrittenBytes, std::int64_t unwrittenFrames,
                          Outcome& outcome) noexcept {
    if (closesForGood(error)) {
        closed_ = true;
        owedBytes_ = 0;
        owedFrames_ = 0;
        outcome.failure = error;
        return;
    }
    owedBytes_ += unwrittenBytes;
    owedFrames_ += unwrittenFrames;
    const std::int64_t now = steadyNsec();
    if (error != failing_ || now - toldNsec_ >= kRetellNsec) {
        outcome.failure = error;
        toldNsec_ = now;
    }
    failing_ = error;
}

SampleOutput::Outcome SampleOutput::write(const void* samples, std::int64_t bytes) noexcept {
    Outcome outcome;
    if (closed_ || bytes <= 0) return outcome;
    const std::int64_t frames = bytes / 4;
    if (!payOwed()) {
        failed(errno, bytes, frames, outcome);
        return outcome;
    }
    if (owedFrames_ > 0) {
        outcome.filledFrames = owedFrames_;
        owedFrames_ = 0;
    }
    const std::int64_t written = writeSome(descriptor_, samples, bytes);
    if (written < bytes) {
        // A sample cut short counts as filled: its last bytes will be zeros.
        failed(errno, bytes - written, frames - written / 4, outcome);
        return outcome;
    }
    failing_ = 0;
    return outcome;
}

}  // namespace vesko
