#include "watch/watch.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "common/exclusion_rule.h"
#include "common/globals.h"
#include "common/output.h"
#include "platform/audio_backend.h"
#include "platform/queues.h"

namespace vesko {

InputWatch::InputWatch(std::vector<std::string> excludes) : excludes_(std::move(excludes)) {}

std::optional<std::string> InputWatch::nextLine() {
    std::vector<Entry> entries;
    for (const platform::AudioProcess& process : platform::audioProcesses()) {
        if (isExcluded(process, excludes_)) continue;  // never asked whether it records
        if (!platform::recordsInput(process.id)) continue;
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

void startWatch(std::vector<std::string> excludes) {
    auto inputWatch = std::make_shared<InputWatch>(std::move(excludes));
    // Never cancelled: it lives until the process exits.
    eventSources().push_back(
        platform::makeRepeatingTimer(std::chrono::seconds(2), [inputWatch] { inputWatch->tick(); }));
}

}  // namespace vesko
