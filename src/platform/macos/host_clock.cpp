#include "platform/macos/host_clock.h"

#include <mach/mach_time.h>

#include "platform/queues.h"

namespace vesko::platform {

namespace {
// Read once while the program loads, so that no real-time thread ever makes the call.
const mach_timebase_info_data_t kTimebase = [] {
    mach_timebase_info_data_t timebase{};
    if (mach_timebase_info(&timebase) != 0 || timebase.denom == 0) timebase = {1, 1};
    return timebase;
}();
}  // namespace

std::int64_t macos::hostTimeNsec(std::uint64_t hostTime) noexcept {
    // Split so that ticks times numer cannot overflow for any uptime.
    const std::uint64_t whole = hostTime / kTimebase.denom;
    const std::uint64_t rest = hostTime % kTimebase.denom;
    return static_cast<std::int64_t>(whole * kTimebase.numer + rest * kTimebase.numer / kTimebase.denom);
}

std::int64_t monotonicNsec() noexcept { return macos::hostTimeNsec(mach_absolute_time()); }

}  // namespace vesko::platform
