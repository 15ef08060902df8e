// Keeps the running capture's exclusions current as processes come and go. Main thread only.
#include <algorithm>

#include "common/exclusion_rule.h"
#include "common/output.h"
#include "tap/system_tap.h"

namespace vesko {

std::vector<platform::ProcessID> SystemTap::currentExcluded() const {
    std::vector<platform::ProcessID> ids;
    for (const platform::AudioProcess& process : platform::audioProcesses())
        if (isExcluded(process, excludes)) ids.push_back(process.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

void SystemTap::processListChanged() {
    std::vector<platform::ProcessID> now = currentExcluded();
    if (now == excluded) return;
    if (!capture) return;
    // Kept even if the update fails: the same set again is then no change, and is not retried.
    excluded = std::move(now);
    const platform::Status status = capture->exclude(excluded);
    if (status != 0)
        emit({{"event", "warning"}, {"message", "update excluded"}, {"status", static_cast<std::int64_t>(status)}});
}

}  // namespace vesko
