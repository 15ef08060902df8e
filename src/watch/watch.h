#pragma once
#include <string>
#include <vector>

namespace vesko {

// The watch command: every 2 seconds, the processes running audio input, written as one inputs
// line on stdout on the first tick and whenever the set changes. Never returns.
[[noreturn]] void watch(std::vector<std::string> excludes);

}  // namespace vesko
