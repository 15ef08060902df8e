#include "common/exclusion_rule.h"

#include <unistd.h>

#include "platform/system.h"

namespace vesko {

bool isExcluded(const platform::AudioProcess& process, std::span<const std::string> prefixes) {
    // Asked afresh every time: the parent can change when the original one dies.
    if (process.pid == ::getpid()) return true;
    if (process.pid == ::getppid()) return true;
    if (!process.bundle.empty()) {
        if (process.bundle == platform::thisProgramBundle()) return true;
        for (const std::string& prefix : prefixes)
            if (process.bundle.starts_with(prefix)) return true;
    }
    // Last, as the one question that costs a system call: another helper beside this one, such as
    // a tap next to a watch, reads audio too and must not be taken for the parent's concern.
    return platform::runsThisExecutable(process.pid);
}

}  // namespace vesko
