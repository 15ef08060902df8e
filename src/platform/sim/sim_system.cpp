// The seam's system layer over the simulator's state: scripted version, version test and
// permission; UUIDs scripted or real.

#include <cstdio>
#include <random>

#include "platform/sim/sim_state.h"

namespace vesko::platform {

using sim::detail::state;

SystemVersion runningSystemVersion() {
    std::lock_guard lock(state().mutex);
    return state().version;
}

bool versionTestPasses() {
    std::lock_guard lock(state().mutex);
    return state().versionTestPasses;
}

std::string audioCapturePermission() {
    std::lock_guard lock(state().mutex);
    ++state().permissionAsks;
    if (sim::detail::journaling(state())) sim::detail::record(state(), "audioCapturePermission");
    return state().permission;
}

std::string newUUID() {
    {
        std::lock_guard lock(state().mutex);
        auto& scripted = state().uuids;
        if (!scripted.empty()) {
            std::string next = scripted.front();
            scripted.erase(scripted.begin());
            return next;
        }
    }
    // A random (version 4) UUID; the simulator needs no library for it.
    static std::mt19937_64 generator{std::random_device{}()};
    std::uint64_t high = 0, low = 0;
    {
        std::lock_guard lock(state().mutex);
        high = generator();
        low = generator();
    }
    high = (high & ~0xF000ull) | 0x4000ull;                    // version 4
    low = (low & ~(0xC000ull << 48)) | (0x8000ull << 48);      // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%08llX-%04llX-%04llX-%04llX-%012llX", (unsigned long long)(high >> 32),
                  (unsigned long long)((high >> 16) & 0xFFFF), (unsigned long long)(high & 0xFFFF),
                  (unsigned long long)(low >> 48), (unsigned long long)(low & 0xFFFFFFFFFFFFull));
    return text;
}

}  // namespace vesko::platform
