#pragma once
// Scenario files for vesko-audio-sim: the simulated system a whole-process test runs the program
// on. Line-based text; blank lines and lines starting with '#' are ignored; tokens are separated
// by spaces.
//
//   version <major> <minor> <patch>          the running system's version (default 14 2 0)
//   supported yes|no                         the version test (default yes)
//   permission <text>                        the audio-capture permission (default granted)
//   uuid <text>                              handed out by newUUID, in order (repeatable)
//   same-program <pid>                       that process runs this same program (repeatable)
//   program-bundle "<text>"                  this program's own bundle identifier (default none)
//   journal <path>                           every seam call, one line each, written as it happens
//   tap-format <rate> <formatID> <flags> <bytesPerPacket> <framesPerPacket> <bytesPerFrame>
//              <channels> <bits>             the 'tfmt' of every tap
//   fail <operation> <status> [<skip> [<count>]]
//                                            e.g. "fail createAggregateDevice -50": that call fails
//                                            (after <skip> good calls, <count> times, -1: always)
//   property <object> <selector> status <n> | zero-size | null-string
//   process <object> <pid> <bundle> <piri>   a process object in list order; <bundle> is null or a
//                                            "quoted" text with escapes \\ \" \n \r \t \xHH
//   at <ms>                                  the process lines that follow form the list <ms>
//                                            after start, set then with the listeners fired; an
//                                            `at` with no process line empties the list
//   after <operation>                        the process lines that follow form the list set right
//                                            after the next successful call of <operation> (e.g.
//                                            createProcessTap), with the listeners added by then
//                                            fired
//   io <delay-ms> [<times> <interval-ms>]    an input buffer list given to the IO callback
//                                            <delay-ms> after the device starts, <times> times
//                                            <interval-ms> apart; its buffers follow, in order:
//   buffer <channels> floats <v>...          data of these samples
//   buffer <channels> zeros <byteSize>       zero data of that byte size
//   buffer <channels> null <byteSize>        null data, dataByteSize <byteSize>
//   event <ms> format <rate> <formatID> <flags> <bytesPerPacket> <framesPerPacket> <bytesPerFrame>
//              <channels> <bits>             <ms> after the device starts: the tap's format changes
//   event <ms> skip <frames>                 ... the next cycle comes <frames> late (a sample-time gap)
//   event <ms> overload <frames>             ... the same, as an IO overload ('over' listeners run)
//   event <ms> stall <duration-ms>           ... the IO proc stops calling for that long, its clock
//                                            running on (the io lines meanwhile are not delivered)
//   event <ms> die                           ... the aggregate dies
//   event <ms> restart                       ... coreaudiod restarts; the process lines that follow
//                                            form the list after it (new object ids)
//
// Events and IO deliveries run on one timeline, in time order (an event first at equal times).
//
// Numbers are decimal or 0x-hex; a selector or format id is four characters or a number.
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sim/simulator.h"

namespace vesko::sim {

struct ScenarioListChange {
    int atMs = 0;
    std::vector<Process> processes;
};

struct ScenarioCallChange {
    Op op;
    std::vector<Process> processes;
};

struct ScenarioDelivery {
    int delayMs = 0;
    int times = 1;
    int intervalMs = 0;
    std::vector<Buffer> buffers;
};

struct ScenarioEvent {
    enum class Kind { format, skip, overload, stall, die, restart };
    int atMs = 0;
    Kind kind = Kind::skip;
    platform::StreamFormat format{};  // format
    std::uint64_t frames = 0;         // skip, overload
    int durationMs = 0;               // stall
    std::vector<Process> processes;   // restart
};

struct ScenarioFault {
    Op op;
    Status status;
    int skip = 0;
    int count = -1;
};

struct ScenarioPropertyFault {
    ObjectID object;
    std::uint32_t selector;
    PropertyFault fault;
};

struct Scenario {
    platform::SystemVersion version{14, 2, 0};
    bool supported = true;
    std::string permission = "granted";
    std::vector<std::string> uuids;
    std::vector<std::int32_t> sameProgramPids;
    std::string programBundle;
    std::string journalPath;
    std::optional<platform::StreamFormat> tapFormat;
    std::vector<ScenarioFault> faults;
    std::vector<ScenarioPropertyFault> propertyFaults;
    std::vector<Process> processes;
    std::vector<ScenarioListChange> changes;
    std::vector<ScenarioCallChange> callChanges;
    std::vector<ScenarioDelivery> deliveries;
    std::vector<ScenarioEvent> events;
};

struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws ScenarioError naming the line.
Scenario parseScenario(const std::string& text);
Scenario loadScenario(const std::string& path);

// Sets the simulator up as the scenario says and starts its timeline (list changes, IO
// deliveries) on threads of its own that live until the process exits.
void startScenario(const Scenario& scenario);

}  // namespace vesko::sim
