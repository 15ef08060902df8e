#include "common/exclusion_rule.h"

#include <unistd.h>

namespace vesko {

bool isExcluded(const platform::AudioProcess& process, std::span<const std::string> prefixes) {
    // Asked afresh every time: the parent can change when the original one dies.
    if (process.pid == ::getpid()) return true;
    if (process.pid == ::getppid()) return true;
    if (process.bundle.empty()) return false;
    for (const std::string& prefix : prefixes)
        if (process.bundle.starts_with(prefix)) return true;
    return false;
}

}  // namespace vesko
