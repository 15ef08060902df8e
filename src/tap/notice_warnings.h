#pragma once
// The warning lines that tell the parent what happened to its timeline: frames filled with zeros,
// the audio server lost and back, the rate converted, a capture not made again yet, a failed
// write to stdout, a capture that stalled, a parent that reads too slowly. At most one line per kind per second: what
// comes sooner is kept and folded into the next line of its kind (frames add up; the latest rate
// wins). Main queue only; time is passed in, so the rule is testable without waiting.
#include <chrono>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/audio_backend.h"

namespace vesko {

class NoticeWarnings {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kInterval = std::chrono::seconds(1);

    // The lines to write now for `notice`: its own when its kind had none in the last second.
    std::vector<nlohmann::json> note(const platform::CaptureNotice& notice, Clock::time_point now);
    // The kept lines whose second has passed, in the order their first notice came.
    std::vector<nlohmann::json> due(Clock::time_point now);

private:
    using Kind = platform::CaptureNotice::Kind;
    static constexpr int kKinds = 8;
    struct Slot {
        std::optional<Clock::time_point> lastLine;
        std::optional<platform::CaptureNotice> kept;
        std::uint64_t keptOrder = 0;
    };
    static nlohmann::json lineFor(const platform::CaptureNotice& notice);

    Slot slots_[kKinds];
    std::uint64_t order_ = 0;
};

}  // namespace vesko
