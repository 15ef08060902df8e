#pragma once
// Core Foundation strings hold UTF-16 code units, and nothing stops another process from putting
// a lone surrogate into its bundle identifier. The program hands on valid UTF-8 only.
#include <cstdint>
#include <span>
#include <string>

namespace vesko::platform::macos {

// UTF-8 for `units`; each unpaired surrogate becomes U+FFFD.
std::string utf8FromUtf16(std::span<const std::uint16_t> units);

}  // namespace vesko::platform::macos
