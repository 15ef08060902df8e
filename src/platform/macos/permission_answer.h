#pragma once
// The audio-capture permission as the program reports it, from TCC's preflight result.
#include <cstdint>
#include <string>

namespace vesko::platform::macos {

// 0 → "granted", 1 → "denied", anything else (2 is "not asked yet") → "unknown".
std::string permissionFromPreflight(std::int64_t result);

}  // namespace vesko::platform::macos
