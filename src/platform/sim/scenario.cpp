#include "platform/sim/scenario.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace vesko::sim {

namespace {

// Splits a line into tokens; a "quoted" token keeps its spaces and has its escapes undone.
std::vector<std::string> tokenize(const std::string& line) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        if (line[i] != '"') {
            std::size_t end = line.find_first_of(" \t", i);
            if (end == std::string::npos) end = line.size();
            tokens.push_back(line.substr(i, end - i));
            i = end;
            continue;
        }
        std::string text = "\"";  // the leading quote marks a quoted token
        ++i;
        for (;;) {
            if (i >= line.size()) throw ScenarioError("unterminated quote");
            const char c = line[i++];
            if (c == '"') break;
            if (c != '\\') {
                text.push_back(c);
                continue;
            }
            if (i >= line.size()) throw ScenarioError("escape at end of line");
            const char e = line[i++];
            switch (e) {
                case '\\': text.push_back('\\'); break;
                case '"': text.push_back('"'); break;
                case 'n': text.push_back('\n'); break;
                case 'r': text.push_back('\r'); break;
                case 't': text.push_back('\t'); break;
                case 'x': {
                    if (i + 2 > line.size()) throw ScenarioError("short \\x escape");
                    text.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
                    i += 2;
                    break;
                }
                default: throw ScenarioError(std::string("unknown escape \\") + e);
            }
        }
        tokens.push_back(std::move(text));
    }
    return tokens;
}

long long number(const std::string& token) {
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(token, &used, 0);
    } catch (const std::exception&) {
        throw ScenarioError("not a number: " + token);
    }
    if (used != token.size()) throw ScenarioError("not a number: " + token);
    return value;
}

std::uint32_t code(const std::string& token) {
    if (token.size() == 4 && !(token[0] >= '0' && token[0] <= '9')) {
        std::uint32_t value = 0;
        for (char c : token) value = (value << 8) | static_cast<std::uint8_t>(c);
        return value;
    }
    return static_cast<std::uint32_t>(number(token));
}

std::optional<std::string> bundle(const std::string& token) {
    if (token == "null") return std::nullopt;
    if (token.empty() || token[0] != '"') throw ScenarioError("bundle must be null or \"quoted\"");
    return token.substr(1);
}

void need(const std::vector<std::string>& t, std::size_t count) {
    if (t.size() < count) throw ScenarioError("too few fields for " + t[0]);
}

}  // namespace

namespace {
// The eight fields of a stream format from tokens[first] on.
platform::StreamFormat streamFormat(const std::vector<std::string>& t, std::size_t first) {
    platform::StreamFormat f;
    f.sampleRate = std::stod(t[first]);
    f.formatID = code(t[first + 1]);
    f.formatFlags = static_cast<std::uint32_t>(number(t[first + 2]));
    f.bytesPerPacket = static_cast<std::uint32_t>(number(t[first + 3]));
    f.framesPerPacket = static_cast<std::uint32_t>(number(t[first + 4]));
    f.bytesPerFrame = static_cast<std::uint32_t>(number(t[first + 5]));
    f.channelsPerFrame = static_cast<std::uint32_t>(number(t[first + 6]));
    f.bitsPerChannel = static_cast<std::uint32_t>(number(t[first + 7]));
    return f;
}
}  // namespace

Scenario parseScenario(const std::string& text) {
    Scenario scenario;
    // Where `process` lines go: the first list, or the last `at`, `after` or restart before them.
    // Kept as a section and an index, since the vectors grow while lines are read.
    enum class Section { initial, change, callChange, restart } section = Section::initial;
    std::size_t index = 0;
    const auto list = [&]() -> std::vector<Process>& {
        switch (section) {
            case Section::change: return scenario.changes[index].processes;
            case Section::callChange: return scenario.callChanges[index].processes;
            case Section::restart: return scenario.events[index].processes;
            case Section::initial: break;
        }
        return scenario.processes;
    };
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        try {
            const std::vector<std::string> t = tokenize(line);
            if (t.empty() || t[0][0] == '#') continue;
            const std::string& word = t[0];
            if (word == "version") {
                need(t, 4);
                scenario.version = {number(t[1]), number(t[2]), number(t[3])};
            } else if (word == "supported") {
                need(t, 2);
                scenario.supported = t[1] == "yes";
            } else if (word == "permission") {
                need(t, 2);
                scenario.permission = t[1];
            } else if (word == "uuid") {
                need(t, 2);
                scenario.uuids.push_back(t[1]);
            } else if (word == "same-program") {
                need(t, 2);
                scenario.sameProgramPids.push_back(static_cast<std::int32_t>(number(t[1])));
            } else if (word == "program-bundle") {
                need(t, 2);
                const std::optional<std::string> text = bundle(t[1]);
                if (!text) throw ScenarioError("program-bundle must be \"quoted\"");
                scenario.programBundle = *text;
            } else if (word == "journal") {
                need(t, 2);
                scenario.journalPath = t[1];
            } else if (word == "tap-format") {
                need(t, 9);
                scenario.tapFormat = streamFormat(t, 1);
            } else if (word == "event") {
                need(t, 3);
                ScenarioEvent event;
                event.atMs = static_cast<int>(number(t[1]));
                const std::string& what = t[2];
                if (what == "format") {
                    need(t, 11);
                    event.kind = ScenarioEvent::Kind::format;
                    event.format = streamFormat(t, 3);
                } else if (what == "skip" || what == "overload") {
                    need(t, 4);
                    event.kind = what == "skip" ? ScenarioEvent::Kind::skip : ScenarioEvent::Kind::overload;
                    event.frames = static_cast<std::uint64_t>(number(t[3]));
                } else if (what == "stall") {
                    need(t, 4);
                    event.kind = ScenarioEvent::Kind::stall;
                    event.durationMs = static_cast<int>(number(t[3]));
                } else if (what == "die") {
                    event.kind = ScenarioEvent::Kind::die;
                } else if (what == "restart") {
                    event.kind = ScenarioEvent::Kind::restart;
                } else {
                    throw ScenarioError("unknown event " + what);
                }
                scenario.events.push_back(std::move(event));
                if (scenario.events.back().kind == ScenarioEvent::Kind::restart)
                    section = Section::restart, index = scenario.events.size() - 1;
            } else if (word == "fail") {
                need(t, 3);
                const std::optional<Op> op = opFromName(t[1]);
                if (!op) throw ScenarioError("unknown operation " + t[1]);
                ScenarioFault fault{*op, static_cast<Status>(number(t[2]))};
                if (t.size() > 3) fault.skip = static_cast<int>(number(t[3]));
                if (t.size() > 4) fault.count = static_cast<int>(number(t[4]));
                scenario.faults.push_back(fault);
            } else if (word == "property") {
                need(t, 4);
                ScenarioPropertyFault fault{static_cast<ObjectID>(number(t[1])), code(t[2]), {}};
                if (t[3] == "status") {
                    need(t, 5);
                    fault.fault.status = static_cast<Status>(number(t[4]));
                } else if (t[3] == "zero-size") {
                    fault.fault.zeroSize = true;
                } else if (t[3] == "null-string") {
                    fault.fault.nullString = true;
                } else {
                    throw ScenarioError("unknown property fault " + t[3]);
                }
                scenario.propertyFaults.push_back(fault);
            } else if (word == "process") {
                need(t, 5);
                list().push_back({static_cast<ObjectID>(number(t[1])), static_cast<std::int32_t>(number(t[2])),
                                 bundle(t[3]), static_cast<std::uint32_t>(number(t[4]))});
            } else if (word == "at") {
                need(t, 2);
                scenario.changes.push_back({static_cast<int>(number(t[1])), {}});
                section = Section::change, index = scenario.changes.size() - 1;
            } else if (word == "after") {
                need(t, 2);
                const std::optional<Op> op = opFromName(t[1]);
                if (!op) throw ScenarioError("unknown operation " + t[1]);
                scenario.callChanges.push_back({*op, {}});
                section = Section::callChange, index = scenario.callChanges.size() - 1;
            } else if (word == "io") {
                need(t, 2);
                ScenarioDelivery delivery;
                delivery.delayMs = static_cast<int>(number(t[1]));
                if (t.size() > 2) {
                    need(t, 4);
                    delivery.times = static_cast<int>(number(t[2]));
                    delivery.intervalMs = static_cast<int>(number(t[3]));
                }
                scenario.deliveries.push_back(std::move(delivery));
            } else if (word == "buffer") {
                need(t, 3);
                if (scenario.deliveries.empty()) throw ScenarioError("buffer before any io");
                Buffer b;
                b.channels = static_cast<std::uint32_t>(number(t[1]));
                if (t[2] == "floats") {
                    for (std::size_t i = 3; i < t.size(); ++i) b.samples.push_back(std::stof(t[i]));
                } else if (t[2] == "zeros" || t[2] == "null") {
                    need(t, 4);
                    b.byteSize = static_cast<std::uint32_t>(number(t[3]));
                    b.nullData = t[2] == "null";
                } else {
                    throw ScenarioError("unknown buffer kind " + t[2]);
                }
                scenario.deliveries.back().buffers.push_back(std::move(b));
            } else {
                throw ScenarioError("unknown line " + word);
            }
        } catch (const std::exception& e) {
            throw ScenarioError("line " + std::to_string(lineNumber) + ": " + e.what());
        }
    }
    return scenario;
}

Scenario loadScenario(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw ScenarioError("cannot read " + path);
    std::ostringstream text;
    text << file.rdbuf();
    return parseScenario(text.str());
}

void startScenario(const Scenario& scenario) {
    reset();
    if (!scenario.journalPath.empty()) setJournalFile(scenario.journalPath);
    setVersion(scenario.version);
    setVersionTestPasses(scenario.supported);
    setPermission(scenario.permission);
    scriptUUIDs(scenario.uuids);
    for (std::int32_t pid : scenario.sameProgramPids) markRunningThisProgram(pid);
    setThisProgramBundle(scenario.programBundle);
    if (scenario.tapFormat) setTapFormat(*scenario.tapFormat);
    for (const auto& f : scenario.faults) failOperation(f.op, f.status, f.skip, f.count);
    for (const auto& f : scenario.propertyFaults) setPropertyFault(f.object, f.selector, f.fault);
    setProcesses(scenario.processes);
    for (const auto& c : scenario.callChanges) changeProcessesAfter(c.op, c.processes);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    if (!scenario.changes.empty()) {
        std::thread([start, changes = scenario.changes] {
            for (const auto& change : changes) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(change.atMs));
                changeProcesses(change.processes);
            }
        }).detach();
    }
    if (!scenario.deliveries.empty() || !scenario.events.empty()) {
        std::thread([deliveries = scenario.deliveries, events = scenario.events] {
            if (!waitForDeviceStart(std::chrono::seconds(30))) return;
            const Clock::time_point started = Clock::now();
            // Every event and every delivery's times, merged in time order, events first.
            struct Step {
                Clock::time_point when;
                const ScenarioEvent* event;
                const ScenarioDelivery* delivery;
            };
            std::vector<Step> timeline;
            for (const auto& e : events) timeline.push_back({started + std::chrono::milliseconds(e.atMs), &e, nullptr});
            for (const auto& d : deliveries)
                for (int i = 0; i < d.times; ++i)
                    timeline.push_back({started + std::chrono::milliseconds(d.delayMs + i * d.intervalMs), nullptr, &d});
            std::stable_sort(timeline.begin(), timeline.end(), [](const Step& a, const Step& b) { return a.when < b.when; });
            for (const Step& step : timeline) {
                std::this_thread::sleep_until(step.when);
                if (step.delivery) {
                    deliverInput(step.delivery->buffers);
                    continue;
                }
                switch (step.event->kind) {
                    case ScenarioEvent::Kind::format: changeTapFormat(step.event->format); break;
                    case ScenarioEvent::Kind::skip: skipSampleTime(step.event->frames); break;
                    case ScenarioEvent::Kind::overload: overload(step.event->frames); break;
                    case ScenarioEvent::Kind::stall:
                        stallIO(std::chrono::milliseconds(step.event->durationMs));
                        break;
                    case ScenarioEvent::Kind::die: killAggregate(); break;
                    case ScenarioEvent::Kind::restart: restartService(step.event->processes); break;
                }
            }
        }).detach();
    }
}

}  // namespace vesko::sim
