#pragma once
// A record of what the session tells the graph cache, for the link planner's tests to replay
// (tests/pipewire/fixtures/): set VESKO_GRAPH_RECORD to a file's path and every change the session
// applies to the cache, and every point at which the taps act on it, is appended to that file, one
// line each, in the order the session applies them. Unset (the normal case), nothing is made and
// the session only tests a null pointer.
//
// A line is the milliseconds since the first line, the event's kind and its fields, separated by
// single spaces; a text field has its bytes up to the space, '%' and DEL written as %XX, and an
// empty or absent one is "-". Properties are key=value fields. The kinds:
//   client ID INFO RELAY props...       putClient (INFO, RELAY: 0 or 1)
//   node ID STATE INFO props...         putNode (STATE: the NodeState's name)
//   port ID NODE DIR MONITOR AUDIO CHANNEL NAME   putPort (DIR: in, out; flags 0 or 1)
//   link ID OUTNODE OUTPORT INNODE INPORT         putLink
//   remove ID | generation ID N | target ID KEY VALUE | default KEY NAME
//   move ID       the taps are told a move was asked for (0: any stream)
//   settled N     the process lists up to N are handled, as the next pass reads it
//   pass          the taps look at the graph (graphChanged)
//   lost | back MAJOR | major MAJOR    the server went away, a server is back, its version
//
// Thread contract: the PipeWire thread only. It writes a file, so it is never called from the
// sample path.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pipewire/graph_cache.h"

namespace vesko::platform {

class GraphRecorder {
public:
    // The recorder VESKO_GRAPH_RECORD asks for; null when it is unset or the file cannot be opened.
    static std::unique_ptr<GraphRecorder> fromEnvironment();
    ~GraphRecorder();
    GraphRecorder(const GraphRecorder&) = delete;
    GraphRecorder& operator=(const GraphRecorder&) = delete;

    void client(GlobalID id, const ClientEntry& client);
    void node(GlobalID id, const NodeEntry& node);
    void port(GlobalID id, const PortEntry& port);
    void link(GlobalID id, const LinkEntry& link);
    void target(GlobalID stream, std::string_view key, std::optional<std::string_view> value);
    void defaultSink(std::string_view key, std::optional<std::string_view> name);
    // An event with numeric fields only: "remove 12", "pass".
    void event(const char* kind, std::optional<std::uint64_t> first = std::nullopt,
               std::optional<std::uint64_t> second = std::nullopt);
    // Notes the settled generation as a pass reads it, when it changed.
    void settled(std::uint64_t generation);

private:
    explicit GraphRecorder(std::FILE* file) : file_(file) {}
    void begin(const char* kind);
    void end();
    void text(std::string_view value);
    void props(const Properties& props);

    std::FILE* file_;
    std::optional<std::chrono::steady_clock::time_point> start_;
    std::uint64_t settled_ = 0;
    std::string line_;
};

// The escaping above, both ways: %XX for the bytes up to the space, '%' and DEL; "-" for empty.
std::string encodeRecordedText(std::string_view value);
std::string decodeRecordedText(std::string_view field);
const char* nodeStateName(NodeState state);

}  // namespace vesko::platform
