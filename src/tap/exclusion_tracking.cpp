// Keeps the running tap's exclusion list current as processes come and go. Main thread only.
#include <algorithm>

#include "app/output.h"
#include "audio/audio_processes.h"
#include "audio/property_reads.h"
#include "tap/system_tap.h"

namespace vesko {

std::vector<platform::ObjectID> SystemTap::currentExcluded() const {
    std::vector<platform::ObjectID> ids;
    for (const AudioProcess& process : audioProcesses())
        if (isExcluded(process, excludes)) ids.push_back(process.object);
    std::sort(ids.begin(), ids.end());
    return ids;
}

void SystemTap::processListChanged() {
    std::vector<platform::ObjectID> excluded = currentExcluded();
    if (excluded == excludedObjects) return;
    if (!tapDescription) return;
    // Kept even if the update fails: the same set again is then no change, and is not retried.
    excludedObjects = excluded;
    platform::tapDescriptionSetProcesses(*tapDescription, excludedObjects);
    const platform::Status status =
        platform::setTapDescription(tapID, address(platform::kTapDescription), *tapDescription);
    if (status != 0)
        emit({{"event", "warning"}, {"message", "update excluded"}, {"status", static_cast<std::int64_t>(status)}});
}

}  // namespace vesko
