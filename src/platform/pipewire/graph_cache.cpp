#include "platform/pipewire/graph_cache.h"

#include "platform/pipewire/capture_mix.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <set>
#include <tuple>
#include <utility>

namespace vesko::platform {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::optional<std::int32_t> parseId(std::string_view text) {
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Lists ordered by id: ids mostly come ascending, so an insertion is mostly an append.
template <class List>
auto findId(List& items, GlobalID id) {
    return std::lower_bound(items.begin(), items.end(), id,
                            [](const auto& item, GlobalID value) { return item.id < value; });
}

template <class List>
void insertById(List& items, typename List::value_type item) {
    items.insert(findId(items, item.id), item);
}

template <class List>
void eraseById(List& items, GlobalID id) {
    if (auto at = findId(items, id); at != items.end() && at->id == id) items.erase(at);
}

}  // namespace

std::optional<std::int32_t> parseProcessId(std::string_view text) {
    const std::optional<std::int32_t> value = parseId(text);
    if (!value || *value <= 0) return std::nullopt;
    return value;
}

std::optional<std::int32_t> clientPid(const Properties& props, bool pulseRelay) {
    const std::string_view checked = property(props, "pipewire.sec.pid");
    if (!checked.empty() && !pulseRelay) return parseProcessId(checked);
    return parseProcessId(property(props, "application.process.id"));
}

std::string_view property(const Properties& props, std::string_view key) {
    auto it = props.find(key);
    return it == props.end() ? std::string_view() : std::string_view(it->second);
}

bool modelReads(std::string_view key) {
    static constexpr std::string_view kRead[] = {
        // clients
        "application.process.id", "pipewire.sec.pid", "pipewire.access.portal.app_id", "application.id",
        "application.process.binary", "client.api",
        // nodes
        "client.id", "factory.name", "media.class", "node.link-group", "node.virtual", "node.name", "object.serial", "target.object",
        // ports and links
        "node.id", "port.direction", "port.monitor", "format.dsp", "audio.channel", "port.name", "link.output.node",
        "link.output.port", "link.input.node", "link.input.port"};
    return std::find(std::begin(kRead), std::end(kRead), key) != std::end(kRead);
}

bool PlannedLink::operator<(const PlannedLink& other) const {
    return std::tie(outputNode, outputPort, input) < std::tie(other.outputNode, other.outputPort, other.input);
}

void GraphCache::putClient(GlobalID id, ClientEntry client) {
    const ClientEntry& entry = clients_.insert_or_assign(id, std::move(client)).first->second;
    ClientFacts& facts = recordOf(id).client.emplace(ClientFacts{});
    facts.infoKnown = entry.infoKnown;
    facts.generation = entry.generation;
    facts.pid = clientPid(entry.props, entry.pulseRelay);
    facts.ownBundle = property(entry.props, "pipewire.access.portal.app_id");
    if (facts.ownBundle.empty()) facts.ownBundle = property(entry.props, "application.id");
    facts.binary = property(entry.props, "application.process.binary");
}

void GraphCache::putNode(GlobalID id, NodeEntry node) {
    unindexNode(id);
    const NodeEntry& entry = nodes_.insert_or_assign(id, std::move(node)).first->second;
    Record& record = recordOf(id);
    const auto clientId = parseId(property(entry.props, "client.id"));
    NodeFacts& facts = record.node.emplace(NodeFacts{});
    facts.clientId = clientId && *clientId > 0 ? static_cast<GlobalID>(*clientId) : 0;
    const std::string_view mediaClass = property(entry.props, "media.class");
    facts.role = mediaClass == "Audio/Sink"              ? Role::sink
                 : startsWith(mediaClass, "Audio/Source") ? Role::source
                 : mediaClass == "Stream/Output/Audio"    ? Role::playback
                 : mediaClass == "Stream/Input/Audio"     ? Role::recorder
                 : mediaClass.empty() && facts.clientId != 0 ? Role::unclassed
                                                          : Role::other;
    facts.state = entry.state;
    facts.infoKnown = entry.infoKnown;
    // Set on the paired streams of every module that passes audio on; no application sets them.
    facts.relay = !property(entry.props, "node.link-group").empty() || property(entry.props, "node.virtual") == "true";
    facts.generation = entry.generation;
    facts.applicationId = property(entry.props, "application.id");
    Record& owner = recordOf(facts.clientId);
    facts.owner = &owner;
    insertById(owner.nodes, NodeRef{id, &record});
    if (mayPlay(facts.role)) insertById(streams_, NodeRef{id, &record});
}

void GraphCache::putPort(GlobalID id, PortEntry port) {
    unindexPort(id);
    const PortEntry& entry = ports_.insert_or_assign(id, std::move(port)).first->second;
    insertById(recordOf(entry.node).ports,
               PortRef{id, &entry, entry.output && !entry.monitor && entry.audio, captureInputFor(entry.channel)});
}

void GraphCache::putLink(GlobalID id, LinkEntry link) {
    unindexLink(id);
    links_.insert_or_assign(id, link);
    Record& from = recordOf(link.outputNode);
    Record& to = recordOf(link.inputNode);
    insertById(from.out, LinkEnd{id, &to});
    insertById(to.in, LinkEnd{id, &from});
}

void GraphCache::setGeneration(GlobalID id, std::uint64_t generation) {
    if (auto it = clients_.find(id); it != clients_.end()) {
        it->second.generation = generation;
        records_.at(id).client->generation = generation;
    }
    if (auto it = nodes_.find(id); it != nodes_.end()) {
        it->second.generation = generation;
        records_.at(id).node->generation = generation;
    }
}

void GraphCache::remove(GlobalID id) {
    unindexNode(id);
    unindexPort(id);
    unindexLink(id);
    if (auto it = records_.find(id); it != records_.end()) {
        it->second.node.reset();
        it->second.client.reset();
        release(id);
    }
    clients_.erase(id);
    nodes_.erase(id);
    ports_.erase(id);
    links_.erase(id);
    targets_.erase(id);
}

void GraphCache::clear() {
    streams_.clear();
    records_.clear();
    clients_.clear();
    nodes_.clear();
    ports_.clear();
    links_.clear();
    targets_.clear();
    configuredSink_.clear();
    defaultSink_.clear();
}

GraphCache::Record& GraphCache::recordOf(GlobalID id) {
    Record& record = records_[id];
    record.id = id;
    return record;
}

const GraphCache::Record* GraphCache::find(GlobalID id) const {
    auto it = records_.find(id);
    return it == records_.end() ? nullptr : &it->second;
}

void GraphCache::release(GlobalID id) {
    if (auto it = records_.find(id); it != records_.end() && it->second.empty()) records_.erase(it);
}

// Takes the node out of its client's list and the streams; its facts stay until they are replaced
// or the node is removed.
void GraphCache::unindexNode(GlobalID id) {
    auto it = records_.find(id);
    if (it == records_.end() || !it->second.node) return;
    const NodeFacts& node = *it->second.node;
    eraseById(records_.at(node.clientId).nodes, id);
    if (mayPlay(node.role)) eraseById(streams_, id);
    release(node.clientId);
}

void GraphCache::unindexPort(GlobalID id) {
    auto it = ports_.find(id);
    if (it == ports_.end()) return;
    eraseById(records_.at(it->second.node).ports, id);
    release(it->second.node);
}

void GraphCache::unindexLink(GlobalID id) {
    auto it = links_.find(id);
    if (it == links_.end()) return;
    eraseById(records_.at(it->second.outputNode).out, id);
    eraseById(records_.at(it->second.inputNode).in, id);
    release(it->second.outputNode);
    release(it->second.inputNode);
}

std::vector<GlobalID> GraphCache::knownClients() const {
    std::vector<GlobalID> ids;
    for (const auto& [id, client] : clients_)
        if (client.infoKnown) ids.push_back(id);
    return ids;
}

std::optional<std::int32_t> GraphCache::pidOf(GlobalID client) const {
    const Record* record = find(client);
    if (!record || !record->client || !record->client->infoKnown) return std::nullopt;
    return record->client->pid;
}

std::string GraphCache::bundleOf(GlobalID client) const {
    const Record* record = find(client);
    if (!record || !record->client || !record->client->infoKnown) return {};
    if (!record->client->ownBundle.empty()) return std::string(record->client->ownBundle);
    for (const NodeRef& node : record->nodes)
        if (!node.record->node->applicationId.empty()) return std::string(node.record->node->applicationId);
    return std::string(record->client->binary);
}

GlobalID GraphCache::clientOf(GlobalID node) const {
    const Record* record = find(node);
    return record && record->node ? record->node->clientId : 0;
}

bool GraphCache::runsInput(GlobalID client) const {
    const Record* record = find(client);
    if (!record) return false;
    for (const NodeRef& ref : record->nodes) {
        const NodeFacts& node = *ref.record->node;
        if (node.role != Role::recorder || node.state != NodeState::running) continue;
        for (const LinkEnd& link : ref.record->in)
            if (roleOf(*link.peer) == Role::source) return true;
    }
    return false;
}

bool GraphCache::placedByLinks(const NodeFacts& node, const PortEntry& port) {
    return node.role == Role::unclassed || port.channel.empty();
}

std::uint32_t GraphCache::sinkPositions(const Record& node, GlobalID port) const {
    static_assert(kCaptureInputCount <= 32);
    std::uint32_t inputs = 0;
    for (const LinkEnd& out : node.out) {
        if (roleOf(*out.peer) != Role::sink) continue;
        const LinkEntry& link = links_.at(out.id);
        if (link.outputPort != port) continue;
        if (auto sinkPort = ports_.find(link.inputPort); sinkPort != ports_.end())
            inputs |= 1u << captureInputFor(sinkPort->second.channel);
    }
    return inputs;
}

bool GraphCache::fedBySink(const Record& node) {
    return std::any_of(node.in.begin(), node.in.end(), [](const LinkEnd& link) { return roleOf(*link.peer) == Role::sink; });
}

std::vector<PlannedLink> GraphCache::playbackLinks(const std::set<GlobalID>& excludedClients,
                                                   std::uint64_t settledGeneration) const {
    std::vector<PlannedLink> planned;
    // Nodes ascending, each one's ports ascending, each port's inputs ascending: the plan comes out
    // sorted.
    for (const NodeRef& stream : streams_) {
        const NodeFacts& node = *stream.record->node;
        const std::optional<ClientFacts>& owner = node.owner->client;
        if (!node.infoKnown || !owner || !owner->infoKnown) continue;  // pid and bundle still unknown
        if (excludedClients.count(node.clientId) || node.relay) continue;
        // Wait until the main thread has seen the process list that holds this stream's client as it
        // is now: only then does the exclusion list account for it.
        if (std::max(node.generation, owner->generation) > settledGeneration) continue;
        const auto& out = stream.record->out;
        if (std::none_of(out.begin(), out.end(), [](const LinkEnd& link) { return roleOf(*link.peer) == Role::sink; }))
            continue;
        if (fedBySink(*stream.record)) continue;
        for (const PortRef& port : stream.record->ports) {
            if (!port.playback) continue;
            if (!placedByLinks(node, *port.port)) {
                planned.push_back({stream.id, port.id, port.input});
                continue;
            }
            const std::uint32_t inputs = sinkPositions(*stream.record, port.id);
            for (std::uint8_t input = 0; input < kCaptureInputCount; ++input)
                if (inputs & (1u << input)) planned.push_back({stream.id, port.id, input});
        }
    }
    return planned;
}

void GraphCache::countPositions(const std::vector<PlannedLink>& links,
                                std::uint8_t (&positions)[kCaptureInputCount]) const {
    std::set<std::string_view> channels[kCaptureInputCount];
    for (const PlannedLink& link : links) {
        const Record* node = find(link.outputNode);
        const auto port = ports_.find(link.outputPort);
        if (!node || !node->node || port == ports_.end() || link.input >= kCaptureInputCount) continue;
        if (!placedByLinks(*node->node, port->second)) {
            channels[link.input].insert(port->second.channel);
            continue;
        }
        // Its positions are those of the sink ports it plays into.
        for (const LinkEnd& out : node->out) {
            if (roleOf(*out.peer) != Role::sink) continue;
            const LinkEntry& sinkLink = links_.at(out.id);
            const auto sinkPort = ports_.find(sinkLink.inputPort);
            if (sinkLink.outputPort == link.outputPort && sinkPort != ports_.end() &&
                captureInputFor(sinkPort->second.channel) == link.input)
                channels[link.input].insert(sinkPort->second.channel);
        }
    }
    for (std::size_t i = 0; i < kCaptureInputCount; ++i)
        positions[i] = static_cast<std::uint8_t>(std::min<std::size_t>(channels[i].size(), 255));
}

bool GraphCache::relays(GlobalID stream) const {
    const Record* record = find(stream);
    return record && record->node && record->node->relay;
}

GraphCache::LinkFate GraphCache::fateOf(const PlannedLink& link, const std::set<GlobalID>& excludedClients,
                                        GlobalID tap) const {
    const Record* stream = find(link.outputNode);
    const auto port = ports_.find(link.outputPort);
    if (!stream || !stream->node || port == ports_.end()) return LinkFate::keep;  // the server removes it
    if (excludedClients.count(stream->node->clientId) || stream->node->relay) return LinkFate::remove;
    if (fedBySink(*stream)) return LinkFate::remove;
    if (placedByLinks(*stream->node, port->second) && !(sinkPositions(*stream, link.outputPort) & (1u << link.input)))
        return stream->node->role == Role::unclassed ? LinkFate::remove : LinkFate::elsewhere;
    bool linkedElsewhere = false;
    for (const LinkEnd& out : stream->out) {
        if (out.peer->id == tap) continue;
        if (roleOf(*out.peer) == Role::sink) return LinkFate::keep;
        linkedElsewhere = true;
    }
    return linkedElsewhere ? LinkFate::elsewhere : LinkFate::keep;
}

bool GraphCache::putStreamTarget(GlobalID stream, std::string_view key, std::optional<std::string_view> value) {
    if (stream == 0) return false;
    Target& target = targets_[stream];
    std::string& field = key == "target.object" ? target.object : target.node;
    const std::string next(value.value_or(""));
    const bool changed = field != next;
    field = next;
    if (target.object.empty() && target.node.empty()) targets_.erase(stream);
    return changed;
}

bool GraphCache::putDefaultSink(std::string_view key, std::optional<std::string_view> name) {
    std::string& field = key == "default.configured.audio.sink" ? configuredSink_ : defaultSink_;
    const std::string next(name.value_or(""));
    return std::exchange(field, next) != next;
}

GlobalID GraphCache::nodeNamed(std::string_view target, bool byId) const {
    // "-1" is how a client says it has no target of its own.
    if (target.empty() || target == "-1") return 0;
    if (byId) {
        const auto id = parseId(target);
        return id && *id > 0 && nodes_.count(static_cast<GlobalID>(*id)) ? static_cast<GlobalID>(*id) : 0;
    }
    for (const auto& [id, node] : nodes_)
        if (property(node.props, "node.name") == target || property(node.props, "object.serial") == target) return id;
    return 0;
}

bool GraphCache::playsWhereAsked(GlobalID stream) const {
    const Record* record = find(stream);
    if (!record || !record->node || record->node->role == Role::unclassed) return true;
    GlobalID wanted = 0;
    if (auto it = targets_.find(stream); it != targets_.end()) {
        wanted = nodeNamed(it->second.object, false);
        if (!wanted) wanted = nodeNamed(it->second.node, true);
    }
    if (auto it = nodes_.find(stream); !wanted && it != nodes_.end())
        wanted = nodeNamed(property(it->second.props, "target.object"), false);
    if (!wanted) wanted = nodeNamed(configuredSink_, false);
    if (!wanted) wanted = nodeNamed(defaultSink_, false);
    if (!wanted) return true;
    return std::any_of(record->out.begin(), record->out.end(), [&](const LinkEnd& link) { return link.peer->id == wanted; });
}

std::vector<GlobalID> GraphCache::serverTimers(std::size_t count) const {
    std::vector<GlobalID> timers;
    for (const auto& [id, node] : nodes_) {
        if (timers.size() == count) break;
        const auto factory = node.props.find("factory.name");
        if (factory != node.props.end() && factory->second == "support.node.driver") timers.push_back(id);
    }
    return timers;
}

bool GraphCache::linkedToSink(GlobalID port) const {
    if (!ports_.contains(port)) return false;
    return std::any_of(links_.begin(), links_.end(), [&](const auto& entry) {
        return entry.second.outputPort == port && isSink(entry.second.inputNode);
    });
}

bool GraphCache::isSink(GlobalID id) const {
    const Record* record = find(id);
    return record && roleOf(*record) == Role::sink;
}

NodeState GraphCache::stateOf(GlobalID id) const {
    const auto it = nodes_.find(id);
    return it == nodes_.end() ? NodeState::unknown : it->second.state;
}

GlobalID GraphCache::inputPort(GlobalID node, std::string_view portName) const {
    const Record* record = find(node);
    if (!record) return 0;
    for (const PortRef& port : record->ports)
        if (!port.port->output && port.port->name == portName) return port.id;
    return 0;
}

GlobalID GraphCache::channelPort(GlobalID node, bool output, std::string_view channel) const {
    const Record* record = find(node);
    if (!record) return 0;
    for (const PortRef& port : record->ports)
        if (port.port->output == output && port.port->audio && port.port->channel == channel) return port.id;
    return 0;
}

}  // namespace vesko::platform
