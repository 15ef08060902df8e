// The running system on Linux: the kernel's version.
#include <cstdlib>
#include <sys/utsname.h>

#include "platform/linux/kernel_version.h"
#include "platform/system.h"

namespace vesko::platform {

SystemVersion parseKernelRelease(const char* release) {
    // "6.1.0-18-amd64" → 6.1.0; missing or unreadable numbers are 0.
    SystemVersion version;
    std::int64_t* parts[3] = {&version.major, &version.minor, &version.patch};
    const char* p = release;
    for (int i = 0; i < 3 && p; ++i) {
        if (*p < '0' || *p > '9') break;
        char* end = nullptr;
        long long value = std::strtoll(p, &end, 10);
        *parts[i] = value;
        p = (*end == '.') ? end + 1 : nullptr;
    }
    return version;
}

SystemVersion runningSystemVersion() {
    utsname names{};
    if (uname(&names) != 0) return {};
    return parseKernelRelease(names.release);
}

}  // namespace vesko::platform
