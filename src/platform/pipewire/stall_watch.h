#pragma once
// Streams that came back to the capture after a move or a fall-back, watched for a few seconds.
// On PipeWire 1.4 a stream whose sink went away under the tap's links can stop being scheduled:
// silent in the sink it fell back to until it moves again, and the capture gets no cycles at all
// (the tap's mixing node waits for that stream). Suspended, the stream starts again at once and
// plays. The watch says which streams to restart when the capture has stalled meanwhile.
//
// Thread contract: the PipeWire thread only. Plain data.
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "platform/pipewire/graph_cache.h"

namespace vesko::platform {

class StallWatch {
public:
    using Clock = std::chrono::steady_clock;
    // How long a stream is watched after it is linked again.
    static constexpr auto kWatch = std::chrono::seconds(5);
    // How long without a cycle the capture counts as stalled: a dozen cycles of the largest quantum.
    static constexpr auto kStalled = std::chrono::milliseconds(500);

    // `stream` was linked again after it moved or fell back.
    void watch(GlobalID stream, Clock::time_point now);
    void forget(GlobalID stream) { until_.erase(stream); }
    void clear() { until_.clear(); }
    bool empty() const { return until_.empty(); }

    // The streams to restart: those still watched at `now`, when the capture's latest cycle began
    // longer than kStalled ago. Each is told once; streams whose watch ended are dropped.
    std::vector<GlobalID> stalled(Clock::time_point now, std::optional<std::chrono::nanoseconds> sinceLastCycle);

private:
    std::map<GlobalID, Clock::time_point> until_;
};

}  // namespace vesko::platform
