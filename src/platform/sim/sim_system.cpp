// The seam's system layer over the simulator's state: scripted version, version test and
// permission, the processes running this program and its bundle identifier; UUIDs scripted or
// random.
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

// The simulated system is set up by its scenario; nothing can fail in it.
std::optional<SetupFailure> audioSystemFailure() { return std::nullopt; }

std::string audioCapturePermission() {
    std::lock_guard lock(state().mutex);
    ++state().permissionAsks;
    if (sim::detail::journaling(state())) sim::detail::record(state(), "audioCapturePermission");
    return state().permission;
}

// As on macOS: a denied permission gives silence, not an error.
std::optional<SetupFailure> accessFailure() { return std::nullopt; }

bool runsThisExecutable(std::int32_t pid) {
    std::lock_guard lock(state().mutex);
    return pid > 0 && state().sameProgramPids.count(pid) != 0;
}

std::string thisProgramBundle() {
    std::lock_guard lock(state().mutex);
    return state().programBundle;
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
    // A version 4 UUID: 122 random bits, the version nibble 4, the variant bits 10.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::uint64_t high = (random() & ~std::uint64_t(0xF000)) | 0x4000;
    const std::uint64_t low = (random() & ~(std::uint64_t(3) << 62)) | (std::uint64_t(2) << 62);
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", unsigned(high >> 32), unsigned((high >> 16) & 0xFFFF),
                  unsigned(high & 0xFFFF), unsigned(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return text;
}

}  // namespace vesko::platform
