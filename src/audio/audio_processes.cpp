#include "audio/audio_processes.h"

#include <unistd.h>

#include "app/globals.h"
#include "audio/property_reads.h"

namespace vesko {

std::vector<AudioProcess> audioProcesses() {
    const std::vector<platform::ObjectID> ids = readArray<platform::ObjectID>(systemObject(), platform::kProcessObjectList, 0);
    std::vector<AudioProcess> processes;
    if (ids.empty()) return processes;
    processes.reserve(ids.size());
    for (platform::ObjectID id : ids) {
        AudioProcess process;
        process.object = id;
        process.pid = readValue<std::int32_t>(id, platform::kProcessPID, -1).value_or(-1);
        process.bundle = readString(id, platform::kProcessBundleID).value_or(std::string());
        processes.push_back(std::move(process));
    }
    return processes;
}

bool isExcluded(const AudioProcess& process, std::span<const std::string> prefixes) {
    // Asked afresh every time: the parent can change when the original one dies.
    if (process.pid == ::getpid()) return true;
    if (process.pid == ::getppid()) return true;
    if (process.bundle.empty()) return false;
    for (const std::string& prefix : prefixes)
        if (process.bundle.starts_with(prefix)) return true;
    return false;
}

}  // namespace vesko
