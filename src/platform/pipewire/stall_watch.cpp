#include "platform/pipewire/stall_watch.h"

namespace vesko::platform {

void StallWatch::watch(GlobalID stream, Clock::time_point now) { until_[stream] = now + kWatch; }

std::vector<GlobalID> StallWatch::stalled(Clock::time_point now, std::optional<std::chrono::nanoseconds> sinceLastCycle) {
    std::erase_if(until_, [now](const auto& entry) { return entry.second <= now; });
    std::vector<GlobalID> streams;
    // A capture that never cycled yet is starting, not stalled.
    if (!sinceLastCycle || *sinceLastCycle <= kStalled) return streams;
    for (const auto& [stream, until] : until_) streams.push_back(stream);
    until_.clear();
    return streams;
}

}  // namespace vesko::platform
