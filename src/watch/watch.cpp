#include "watch/watch.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "app/lifetime.h"
#include "app/output.h"
#include "audio/audio_processes.h"
#include "audio/property_reads.h"
#include "platform/queues.h"

namespace vesko {

InputWatch::InputWatch(std::vector<std::string> excludes) : excludes_(std::move(excludes)) {}

std::optional<std::string> InputWatch::nextLine() {
    std::vector<Entry> entries;
    for (const AudioProcess& process : audioProcesses()) {
        if (isExcluded(process, excludes_)) continue;  // never asked whether it records
        const std::uint32_t running =
            readValue<std::uint32_t>(process.object, platform::kProcessIsRunningInput, 0).value_or(0);
        if (running == 0) continue;
        entries.emplace_back(process.pid, process.bundle);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });

    if (last_ && *last_ == entries) return std::nullopt;

    nlohmann::json inputs = nlohmann::json::array();
    for (const auto& [pid, bundle] : entries)
        inputs.push_back({{"pid", static_cast<std::int64_t>(pid)}, {"bundle", bundle}});
    last_ = std::move(entries);  // stored before writing: a line that cannot be written is not retried
    return eventLine({{"inputs", std::move(inputs)}});
}

void InputWatch::tick() {
    if (std::optional<std::string> line = nextLine()) writeAll(1, *line);
}

void watch(std::vector<std::string> excludes) {
    auto inputWatch = std::make_shared<InputWatch>(std::move(excludes));
    // Never cancelled: the process ends by exit(), which leaves this frame's locals alone.
    const std::shared_ptr<platform::EventSource> timer =
        platform::makeRepeatingTimer(std::chrono::seconds(2), [inputWatch] { inputWatch->tick(); });
    watchParent();
    platform::parkMainThread();
}

}  // namespace vesko
