#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesko {

// The watch command: every 2 seconds, the processes running audio input, written as one inputs
// line on stdout on the first tick and whenever the set changes. Main thread, before parking:
// starts the ticks, which run on the main queue once it is served.
void startWatch(std::vector<std::string> excludes);

// One watch's state between ticks. Main queue only.
class InputWatch {
public:
    explicit InputWatch(std::vector<std::string> excludes);

    // Reads the catalogue afresh and, when the set of inputs differs from the last one reported
    // (or none was), writes the inputs line to stdout.
    void tick();
    // The tick without the write: the inputs line to write, newline included, or nothing when
    // the set is unchanged. An empty text when the line cannot be serialised; the set counts as
    // reported all the same.
    std::optional<std::string> nextLine();

private:
    using Entry = std::pair<std::int32_t, std::string>;  // pid, bundle

    const std::vector<std::string> excludes_;
    // The sorted entries last reported. Compared whole, so no bundle text can make two different
    // sets look alike.
    std::optional<std::vector<Entry>> last_;
};

}  // namespace vesko
