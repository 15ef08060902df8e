// The seam's system layer over the simulator's state: scripted version, version test and
// permission; UUIDs scripted or real.

#include "platform/pipewire/random_uuid.h"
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
    return randomUuidText();
}

}  // namespace vesko::platform
