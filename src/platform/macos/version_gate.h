#pragma once
// The version test behind tap, watch and probe: process taps exist from macOS 14.2.0 on.
#include "platform/system.h"

namespace vesko::platform::macos {

inline constexpr SystemVersion kFirstWithProcessTaps{14, 2, 0};

// True when `running` is `minimum` or later: major, then minor, then patch decide.
bool isAtLeast(const SystemVersion& running, const SystemVersion& minimum);

}  // namespace vesko::platform::macos
