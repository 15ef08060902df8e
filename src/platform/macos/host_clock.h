#pragma once
// The host clock (mach_absolute_time, and Core Audio's mHostTime) in nanoseconds.
#include <cstdint>

namespace vesko::platform::macos {

// Any thread, real-time ones included.
std::int64_t hostTimeNsec(std::uint64_t hostTime) noexcept;

}  // namespace vesko::platform::macos
