#pragma once
// The program's picture of the PipeWire graph: clients, nodes, ports and links with their
// properties, and the questions the audio system asks of it. Plain data, no PipeWire calls.
//
// Thread contract: kept by the PipeWire thread; read by the main thread only under the session's
// lock (see pipewire_session.h). Nothing here blocks or calls out.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/pipewire/capture_mix.h"

namespace vesko::platform {

using GlobalID = std::uint32_t;
using Properties = std::map<std::string, std::string, std::less<>>;

enum class NodeState { unknown, error, creating, suspended, idle, running };

struct ClientEntry {
    Properties props;
    bool infoKnown = false;     // the bound client's info has arrived: pid and bundle are readable
    std::uint64_t generation = 0;  // process-list notification that made it known
    bool pulseRelay = false;    // a connection pipewire-pulse made for one of its applications
};

// A process id in the text of a property (any bytes): a decimal number that is a positive 32-bit
// value, nothing else.
std::optional<std::int32_t> parseProcessId(std::string_view text);

// The pid of a client with these properties. The server's own record, pipewire.sec.pid, which it
// takes from the socket, wherever it has one: application.process.id is the client's own word,
// and a client can claim any pid with it. Only where the server has no record, or where the
// connection is pipewire-pulse's (`pulseRelay`: the record then names the relay, the same for
// every PulseAudio application it serves), is the client's own value taken. Nothing when the value
// taken is not a positive process id.
std::optional<std::int32_t> clientPid(const Properties& props, bool pulseRelay);

struct NodeEntry {
    Properties props;           // the registry's subset until the info arrives, then all of them
    NodeState state = NodeState::unknown;
    bool infoKnown = false;
    std::uint64_t generation = 0;
};

struct PortEntry {
    GlobalID node = 0;
    bool output = false;
    bool monitor = false;
    bool audio = false;         // a DSP audio port (not control or MIDI)
    std::string channel;        // audio.channel: "FL", "MONO", ...
    std::string name;           // port.name
};

struct LinkEntry {
    GlobalID outputNode = 0;
    GlobalID outputPort = 0;
    GlobalID inputNode = 0;
    GlobalID inputPort = 0;
};

// A playback port that a tap should take in, and the capture input (kCaptureInputs) it goes to.
struct PlannedLink {
    GlobalID outputNode = 0;
    GlobalID outputPort = 0;
    std::uint8_t input = 0;
    bool operator<(const PlannedLink& other) const;
    bool operator==(const PlannedLink&) const = default;
};

class GraphCache {
public:
    const std::map<GlobalID, ClientEntry>& clients() const { return clients_; }
    const std::map<GlobalID, NodeEntry>& nodes() const { return nodes_; }
    const std::map<GlobalID, PortEntry>& ports() const { return ports_; }
    const std::map<GlobalID, LinkEntry>& links() const { return links_; }

    // Adds an object, or replaces the one with that id; the indexes follow.
    void putClient(GlobalID id, ClientEntry client);
    void putNode(GlobalID id, NodeEntry node);
    void putPort(GlobalID id, PortEntry port);
    void putLink(GlobalID id, LinkEntry link);
    // Stamps the client or node `id` with the process-list notification that made it known.
    void setGeneration(GlobalID id, std::uint64_t generation);
    // Removes the object with this id, whatever its kind.
    void remove(GlobalID id);
    void clear();

    // The clients whose info has arrived, ascending.
    std::vector<GlobalID> knownClients() const;
    // clientPid of its properties; nothing when that is unknown or its info has not arrived.
    std::optional<std::int32_t> pidOf(GlobalID client) const;
    // The first non-empty of the portal's app id, the client's application.id, an application.id
    // on one of its nodes (the lowest node id first), the process binary. Empty when none is set.
    std::string bundleOf(GlobalID client) const;
    // The client owns a running Stream/Input/Audio node fed by an Audio/Source* node.
    bool runsInput(GlobalID client) const;

    // The node a node belongs to (client.id), 0 when unknown.
    GlobalID clientOf(GlobalID node) const;
    // Every audio output port of every application's playback node linked into an Audio/Sink, not a
    // relay, whose client is not in `excludedClients`, with the input of its position, sorted.
    // Playback is what a node does, whatever API made it: a stream (Stream/Output/Audio) the session
    // manager links, and a node without a media class that links its own output ports into a sink
    // (a JACK client through pipewire-jack, a pw_filter). A port with no position of its own (JACK
    // ports have none), and every port of a node without a class, goes to the positions of the sink
    // ports it is linked to, once each. A node fed by a sink's monitor plays on what others played
    // there and is a relay. Streams not yet `ready` (see below) are left out for now.
    std::vector<PlannedLink> playbackLinks(const std::set<GlobalID>& excludedClients,
                                           std::uint64_t settledGeneration) const;
    // How many positions each capture input carries for `links` (a plan, the links made): the
    // distinct positions their ports play at (a port's own audio.channel, or for a port placed by
    // its sink links those sink ports'), where several share a catch-all input.
    void countPositions(const std::vector<PlannedLink>& links, std::uint8_t (&positions)[kCaptureInputCount]) const;
    // A stream of one of PipeWire's own modules (loopback, echo-cancel, filter chain, combined
    // sink) that plays on what applications played into a sink of its own: those applications
    // are taken at their own streams, so taking the relay too would take their sound twice, and
    // an excluded one's sound along the relay's route.
    bool relays(GlobalID stream) const;
    // What becomes of a link the tap made (`link`, into node `tap`). It goes now when its stream's
    // client is excluded or its stream became a relay. A port placed by its sink links that is no
    // longer linked to that position: the link goes now for a node without a class (nothing
    // renegotiates its ports), once that has lasted for a stream. When its stream plays into something that
    // is not a sink and into no sink, it goes only once that has lasted (`elsewhere`): a stream
    // being moved has its old sink link removed before the new one is made, and another recorder
    // holding the stream meanwhile looks exactly like that. A stream between two sinks (linked to
    // neither, its ports being made anew for the next sink's layout) keeps it. Removing a link
    // while the server renegotiates its stream crashes PipeWire 0.3.65: the server frees the link
    // with work for it still queued on its data thread.
    enum class LinkFate { keep, elsewhere, remove };
    LinkFate fateOf(const PlannedLink& link, const std::set<GlobalID>& excludedClients, GlobalID tap) const;
    // What the session manager's "default" metadata says of where streams should play: the
    // target a stream was given (`key` target.object or target.node; no value forgets it), and the
    // default sink by name (`key` default.configured.audio.sink, the user's choice, or
    // default.audio.sink, the one in effect). True when that changed what was known.
    bool putStreamTarget(GlobalID stream, std::string_view key, std::optional<std::string_view> value);
    bool putDefaultSink(std::string_view key, std::optional<std::string_view> name);
    // Whether `stream` plays into the node it was asked to: its target in the metadata, else its
    // own target.object, else the default sink (the user's choice when that sink is there). True
    // when that node is not known, and for a node without a class, which the session manager does
    // not place: then there is nothing to wait for.
    bool playsWhereAsked(GlobalID stream) const;

    // The server's own timers (factory support.node.driver: the dummy and freewheel drivers), which
    // drive nodes linked to no device; at most `count`, ascending.
    std::vector<GlobalID> serverTimers(std::size_t count) const;
    // Whether output port `port` is there and linked into an Audio/Sink.
    bool linkedToSink(GlobalID port) const;
    // Whether node `id` is an Audio/Sink.
    bool isSink(GlobalID id) const;
    // Node `id`'s state as its latest info told; unknown for a node not (yet) known.
    NodeState stateOf(GlobalID id) const;

    // The input port of `node` called `portName` (the lowest id of those), 0 when not (yet) there.
    GlobalID inputPort(GlobalID node, std::string_view portName) const;
    // The audio port of `node` for position `channel` ("FL") on that side, monitors included;
    // the lowest id of those, 0 when not (yet) there.
    GlobalID channelPort(GlobalID node, bool output, std::string_view channel) const;

private:
    // What the questions read of a client or node, taken from its entry when it is put (the
    // generation also when it is stamped), so that they touch neither the entry nor its props.
    // The string_views point into the entry's props, which only a put replaces.
    // media.class; unclassed: none at all (JACK clients, filters), which may play on links of their own.
    enum class Role : std::uint8_t { other, sink, source, playback, recorder, unclassed };
    struct Record;
    struct ClientFacts {
        bool infoKnown = false;
        std::uint64_t generation = 0;
        std::optional<std::int32_t> pid;
        std::string_view ownBundle;  // the portal's app id, else application.id
        std::string_view binary;
    };
    struct NodeFacts {
        const Record* owner = nullptr;  // the record of its client.id
        GlobalID clientId = 0;          // 0 when it has none
        Role role = Role::other;
        NodeState state = NodeState::unknown;
        bool infoKnown = false;
        bool relay = false;
        std::uint64_t generation = 0;
        std::string_view applicationId;
    };
    struct NodeRef {
        GlobalID id = 0;
        const Record* record = nullptr;
    };
    struct PortRef {
        GlobalID id = 0;
        const PortEntry* port = nullptr;  // its entry in ports_, which stays put until it is removed
        bool playback = false;   // an audio output, not a monitor: one a tap may take
        std::uint8_t input = 0;  // the capture input of its position
    };
    struct LinkEnd {
        GlobalID id = 0;
        const Record* peer = nullptr;  // the record of the node at the other end
    };
    // Everything under one id: the client or node with that id, and the objects that name it, each
    // list ascending by id. A record lives while any of that is there, so every pointer to it,
    // held by something that names its id, stays good; one is made for an id that is named before
    // it is there (a port before its node, a node before its client), and a removed node's ports
    // stay under its id until their own removal. Elements of an unordered_map stay where they are
    // when it grows.
    struct Record {
        GlobalID id = 0;
        std::optional<NodeFacts> node;
        std::vector<LinkEnd> out;    // links from this node
        std::vector<PortRef> ports;  // ports with this port.node
        std::vector<LinkEnd> in;     // links into this node
        std::vector<NodeRef> nodes;  // nodes with this client.id
        std::optional<ClientFacts> client;
        bool empty() const {
            return !node && !client && out.empty() && ports.empty() && in.empty() && nodes.empty();
        }
    };

    static Role roleOf(const Record& record) { return record.node ? record.node->role : Role::other; }
    static bool mayPlay(Role role) { return role == Role::playback || role == Role::unclassed; }
    // The capture inputs of the sink ports that output port `port` of `node` is linked to, each
    // once, ascending, as a bit set.
    std::uint32_t sinkPositions(const Record& node, GlobalID port) const;
    // The port's own position does not say where it plays: it goes where its sink links go.
    static bool placedByLinks(const NodeFacts& node, const PortEntry& port);
    // Fed by a sink: by its monitor, which holds what others played there.
    static bool fedBySink(const Record& node);
    Record& recordOf(GlobalID id);
    const Record* find(GlobalID id) const;
    void release(GlobalID id);
    void unindexNode(GlobalID id);
    void unindexPort(GlobalID id);
    void unindexLink(GlobalID id);

    std::map<GlobalID, ClientEntry> clients_;
    std::map<GlobalID, NodeEntry> nodes_;
    std::map<GlobalID, PortEntry> ports_;
    std::map<GlobalID, LinkEntry> links_;
    // Kept in step with the four maps above by every call that changes them.
    std::unordered_map<GlobalID, Record> records_;
    std::vector<NodeRef> streams_;  // the nodes that may play (Role playback, unclassed), ascending
    struct Target {
        std::string object;  // target.object: a node's name or serial
        std::string node;    // target.node: a node's id
    };
    std::map<GlobalID, Target> targets_;  // by stream, from the metadata
    std::string configuredSink_, defaultSink_;
    // The node `target` names (a node.name, an object.serial, else an id), 0 when none does.
    GlobalID nodeNamed(std::string_view target, bool byId) const;
};

// A value from a property map, empty when absent.
std::string_view property(const Properties& props, std::string_view key);

// Whether the model reads the property `key` of a client, node, port or link. The session keeps
// only those: a stream and its client announce dozens of others, and keeping them all made the
// cache's memory grow by kilobytes per stream.
bool modelReads(std::string_view key);

}  // namespace vesko::platform
