#pragma once
#include <span>
#include <string>
#include <vector>

namespace vesko {

inline constexpr const char* kUsageText = "usage: vesko-audio probe | tap | watch [--exclude-bundle <prefix>]\n";

// The exclusion prefixes from the arguments after the command word: each non-empty value that
// follows a whole "--exclude-bundle" argument, in order, duplicates kept. Everything else is
// skipped silently.
std::vector<std::string> parseExcludes(std::span<const std::string> arguments);

}  // namespace vesko
