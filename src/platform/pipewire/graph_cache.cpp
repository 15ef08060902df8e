#include "platform/pipewire/graph_cache.h"

#include "platform/pipewire/capture_mix.h"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <utility>

namespace vesko::platform {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::optional<std::int32_t> parsePid(std::string_view text) {
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The first item of an id-ordered list whose id is not below `id`.
template <class List>
auto findId(List& items, GlobalID id) {
    return std::lower_bound(items.begin(), items.end(), id,
                            [](const auto& item, GlobalID value) { return item.id < value; });
}

}  // namespace

std::string_view property(const Properties& props, std::string_view key) {
    auto it = props.find(key);
    return it == props.end() ? std::string_view() : std::string_view(it->second);
}

bool PlannedLink::operator<(const PlannedLink& other) const {
    return std::tie(outputNode, outputPort, input) < std::tie(other.outputNode, other.outputPort, other.input);
}

void GraphCache::putClient(GlobalID id, ClientEntry client) {
    const ClientEntry& entry = clients_.insert_or_assign(id, std::move(client)).first->second;
    ClientFacts& facts = clientFacts_[id];
    facts.infoKnown = entry.infoKnown;
    facts.generation = entry.generation;
    facts.pid = parsePid(property(entry.props, "application.process.id"));
    if (!facts.pid) facts.pid = parsePid(property(entry.props, "pipewire.sec.pid"));
    facts.ownBundle = property(entry.props, "pipewire.access.portal.app_id");
    if (facts.ownBundle.empty()) facts.ownBundle = property(entry.props, "application.id");
    facts.binary = property(entry.props, "application.process.binary");
}

void GraphCache::putNode(GlobalID id, NodeEntry node) {
    unindexNode(id);
    const NodeEntry& entry = nodes_.insert_or_assign(id, std::move(node)).first->second;
    NodeFacts& facts = nodeFacts_[id];
    facts.state = entry.state;
    const auto client = parsePid(property(entry.props, "client.id"));
    facts.client = client && *client > 0 ? static_cast<GlobalID>(*client) : 0;
    const std::string_view mediaClass = property(entry.props, "media.class");
    facts.role = mediaClass == "Audio/Sink"              ? Role::sink
                 : startsWith(mediaClass, "Audio/Source") ? Role::source
                 : mediaClass == "Stream/Output/Audio"    ? Role::playback
                 : mediaClass == "Stream/Input/Audio"     ? Role::recorder
                                                          : Role::other;
    // Set on the paired streams of every module that passes audio on; no application sets them.
    facts.relay = !property(entry.props, "node.link-group").empty() || property(entry.props, "node.virtual") == "true";
    facts.applicationId = property(entry.props, "application.id");
    own(facts.client, &Owned::nodes, NodeRef{id, &facts});
}

void GraphCache::putPort(GlobalID id, PortEntry port) {
    unindexPort(id);
    const PortEntry& entry = ports_.insert_or_assign(id, std::move(port)).first->second;
    own(entry.node, &Owned::ports,
        PortRef{id, &entry, entry.output && !entry.monitor && entry.audio, captureInputFor(entry.channel)});
}

void GraphCache::putLink(GlobalID id, LinkEntry link) {
    unindexLink(id);
    links_.insert_or_assign(id, link);
    own(link.outputNode, &Owned::out, LinkEnd{id, link.inputNode});
    own(link.inputNode, &Owned::in, LinkEnd{id, link.outputNode});
}

void GraphCache::setGeneration(GlobalID id, std::uint64_t generation) {
    if (auto it = clients_.find(id); it != clients_.end()) {
        it->second.generation = generation;
        clientFacts_.at(id).generation = generation;
    }
    if (auto it = nodes_.find(id); it != nodes_.end()) it->second.generation = generation;
}

void GraphCache::remove(GlobalID id) {
    unindexNode(id);
    unindexPort(id);
    unindexLink(id);
    clientFacts_.erase(id);
    nodeFacts_.erase(id);
    clients_.erase(id);
    nodes_.erase(id);
    ports_.erase(id);
    links_.erase(id);
}

void GraphCache::clear() {
    owned_.clear();
    clientFacts_.clear();
    nodeFacts_.clear();
    clients_.clear();
    nodes_.clear();
    ports_.clear();
    links_.clear();
}

template <class List>
void GraphCache::own(GlobalID owner, List Owned::*list, typename List::value_type item) {
    List& items = owned_[owner].*list;
    items.insert(findId(items, item.id), item);  // ids mostly come ascending: an append
}

template <class List>
void GraphCache::disown(GlobalID owner, List Owned::*list, GlobalID id) {
    auto it = owned_.find(owner);
    if (it == owned_.end()) return;
    List& items = it->second.*list;
    if (auto at = findId(items, id); at != items.end() && at->id == id) items.erase(at);
    if (it->second.empty()) owned_.erase(it);
}

void GraphCache::unindexNode(GlobalID id) {
    if (auto it = nodeFacts_.find(id); it != nodeFacts_.end()) disown(it->second.client, &Owned::nodes, id);
}

void GraphCache::unindexPort(GlobalID id) {
    if (auto it = ports_.find(id); it != ports_.end()) disown(it->second.node, &Owned::ports, id);
}

void GraphCache::unindexLink(GlobalID id) {
    auto it = links_.find(id);
    if (it == links_.end()) return;
    disown(it->second.outputNode, &Owned::out, id);
    disown(it->second.inputNode, &Owned::in, id);
}

const GraphCache::Owned& GraphCache::owned(GlobalID owner) const {
    static const Owned nothing;
    auto it = owned_.find(owner);
    return it == owned_.end() ? nothing : it->second;
}

GraphCache::Role GraphCache::roleOf(GlobalID node) const {
    auto it = nodeFacts_.find(node);
    return it == nodeFacts_.end() ? Role::other : it->second.role;
}

std::vector<GlobalID> GraphCache::knownClients() const {
    std::vector<GlobalID> ids;
    for (const auto& [id, client] : clients_)
        if (client.infoKnown) ids.push_back(id);
    return ids;
}

std::optional<std::int32_t> GraphCache::pidOf(GlobalID client) const {
    auto it = clientFacts_.find(client);
    if (it == clientFacts_.end() || !it->second.infoKnown) return std::nullopt;
    return it->second.pid;
}

std::string GraphCache::bundleOf(GlobalID client) const {
    auto it = clientFacts_.find(client);
    if (it == clientFacts_.end() || !it->second.infoKnown) return {};
    const ClientFacts& facts = it->second;
    if (!facts.ownBundle.empty()) return std::string(facts.ownBundle);
    for (const NodeRef& node : owned(client).nodes)
        if (!node.facts->applicationId.empty()) return std::string(node.facts->applicationId);
    return std::string(facts.binary);
}

GlobalID GraphCache::clientOf(GlobalID node) const {
    auto it = nodeFacts_.find(node);
    return it == nodeFacts_.end() ? 0 : it->second.client;
}

bool GraphCache::runsInput(GlobalID client) const {
    for (const NodeRef& node : owned(client).nodes) {
        if (node.facts->role != Role::recorder || node.facts->state != NodeState::running) continue;
        for (const LinkEnd& link : owned(node.id).in)
            if (roleOf(link.node) == Role::source) return true;
    }
    return false;
}

std::vector<PlannedLink> GraphCache::playbackLinks(const std::set<GlobalID>& excludedClients,
                                                   std::uint64_t settledGeneration) const {
    std::vector<PlannedLink> planned;
    // Nodes ascending, each one's ports ascending: the plan comes out sorted.
    for (const auto& [id, entry] : nodes_) {
        const NodeFacts& node = nodeFacts_.at(id);
        if (node.role != Role::playback || !entry.infoKnown) continue;
        auto owner = clientFacts_.find(node.client);
        if (owner == clientFacts_.end() || !owner->second.infoKnown) continue;  // pid and bundle still unknown
        if (excludedClients.count(node.client) || node.relay) continue;
        // Wait until the main thread has seen the process list that holds this stream's client as it
        // is now: only then does the exclusion list account for it.
        if (std::max(entry.generation, owner->second.generation) > settledGeneration) continue;
        const Owned& stream = owned(id);
        const bool playsToSink = std::any_of(stream.out.begin(), stream.out.end(),
                                             [this](const LinkEnd& link) { return roleOf(link.node) == Role::sink; });
        if (!playsToSink) continue;
        for (const PortRef& port : stream.ports)
            if (port.playback) planned.push_back({id, port.id, port.input});
    }
    return planned;
}

bool GraphCache::relays(GlobalID stream) const {
    auto it = nodeFacts_.find(stream);
    return it != nodeFacts_.end() && it->second.relay;
}

bool GraphCache::dropsLink(const PlannedLink& link, const std::set<GlobalID>& excludedClients, GlobalID tap) const {
    auto stream = nodeFacts_.find(link.outputNode);
    if (stream == nodeFacts_.end() || !ports_.count(link.outputPort)) return false;  // the server removes it
    if (excludedClients.count(stream->second.client) || stream->second.relay) return true;
    bool linkedElsewhere = false;
    for (const LinkEnd& out : owned(link.outputNode).out) {
        if (out.node == tap) continue;
        if (roleOf(out.node) == Role::sink) return false;
        linkedElsewhere = true;
    }
    return linkedElsewhere;
}

GlobalID GraphCache::inputPort(GlobalID node, std::string_view portName) const {
    for (const PortRef& port : owned(node).ports)
        if (!port.port->output && port.port->name == portName) return port.id;
    return 0;
}

}  // namespace vesko::platform
