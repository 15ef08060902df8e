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

}  // namespace

std::string_view property(const Properties& props, std::string_view key) {
    auto it = props.find(key);
    return it == props.end() ? std::string_view() : std::string_view(it->second);
}

bool PlannedLink::operator<(const PlannedLink& other) const {
    return std::tie(outputNode, outputPort, input) < std::tie(other.outputNode, other.outputPort, other.input);
}

std::vector<GlobalID> GraphCache::knownClients() const {
    std::vector<GlobalID> ids;
    for (const auto& [id, client] : clients_)
        if (client.infoKnown) ids.push_back(id);
    return ids;
}

std::optional<std::int32_t> GraphCache::pidOf(GlobalID client) const {
    auto it = clients_.find(client);
    if (it == clients_.end() || !it->second.infoKnown) return std::nullopt;
    if (auto pid = parsePid(property(it->second.props, "application.process.id"))) return pid;
    return parsePid(property(it->second.props, "pipewire.sec.pid"));
}

std::string GraphCache::bundleOf(GlobalID client) const {
    auto it = clients_.find(client);
    if (it == clients_.end() || !it->second.infoKnown) return {};
    const Properties& props = it->second.props;
    for (std::string_view key : {"pipewire.access.portal.app_id", "application.id"})
        if (auto value = property(props, key); !value.empty()) return std::string(value);
    for (const auto& [id, node] : nodes_)
        if (clientOf(id) == client)
            if (auto value = property(node.props, "application.id"); !value.empty()) return std::string(value);
    return std::string(property(props, "application.process.binary"));
}

GlobalID GraphCache::clientOf(GlobalID node) const {
    auto it = nodes_.find(node);
    if (it == nodes_.end()) return 0;
    auto id = parsePid(property(it->second.props, "client.id"));
    return id && *id > 0 ? static_cast<GlobalID>(*id) : 0;
}

std::string GraphCache::nodeClass(GlobalID node) const {
    auto it = nodes_.find(node);
    return it == nodes_.end() ? std::string() : std::string(property(it->second.props, "media.class"));
}

bool GraphCache::runsInput(GlobalID client) const {
    for (const auto& [id, node] : nodes_) {
        if (clientOf(id) != client || node.state != NodeState::running) continue;
        if (property(node.props, "media.class") != "Stream/Input/Audio") continue;
        for (const auto& [linkId, link] : links_)
            if (link.inputNode == id && startsWith(nodeClass(link.outputNode), "Audio/Source")) return true;
    }
    return false;
}

std::vector<PlannedLink> GraphCache::playbackLinks(const std::set<GlobalID>& excludedClients,
                                                   std::uint64_t settledGeneration) const {
    std::vector<PlannedLink> planned;
    for (const auto& [id, node] : nodes_) {
        if (property(node.props, "media.class") != "Stream/Output/Audio" || !node.infoKnown) continue;
        const GlobalID client = clientOf(id);
        auto owner = clients_.find(client);
        if (owner == clients_.end() || !owner->second.infoKnown) continue;  // pid and bundle still unknown
        if (excludedClients.count(client) || relays(id)) continue;
        // Wait until the main thread has seen the process list that holds this stream's client as it
        // is now: only then does the exclusion list account for it.
        if (std::max(node.generation, owner->second.generation) > settledGeneration) continue;
        const GlobalID stream = id;  // clang 14 cannot capture a structured binding
        const bool playsToSink = std::any_of(links_.begin(), links_.end(), [&](const auto& entry) {
            return entry.second.outputNode == stream && nodeClass(entry.second.inputNode) == "Audio/Sink";
        });
        if (!playsToSink) continue;
        for (const auto& [portId, port] : ports_) {
            if (port.node != id || !port.output || port.monitor || !port.audio) continue;
            planned.push_back({id, portId, captureInputFor(port.channel)});
        }
    }
    std::sort(planned.begin(), planned.end());
    return planned;
}

bool GraphCache::relays(GlobalID stream) const {
    auto it = nodes_.find(stream);
    if (it == nodes_.end()) return false;
    // Set on the paired streams of every module that passes audio on; no application sets them.
    return !property(it->second.props, "node.link-group").empty() ||
           property(it->second.props, "node.virtual") == "true";
}

bool GraphCache::dropsLink(const PlannedLink& link, const std::set<GlobalID>& excludedClients, GlobalID tap) const {
    if (!nodes_.count(link.outputNode) || !ports_.count(link.outputPort)) return false;  // the server removes it
    if (excludedClients.count(clientOf(link.outputNode)) || relays(link.outputNode)) return true;
    bool linkedElsewhere = false;
    for (const auto& [id, entry] : links_) {
        if (entry.outputNode != link.outputNode || entry.inputNode == tap) continue;
        if (nodeClass(entry.inputNode) == "Audio/Sink") return false;
        linkedElsewhere = true;
    }
    return linkedElsewhere;
}

GlobalID GraphCache::inputPort(GlobalID node, std::string_view portName) const {
    for (const auto& [id, port] : ports_)
        if (port.node == node && !port.output && port.name == portName) return id;
    return 0;
}

void GraphCache::putClient(GlobalID id, ClientEntry client) { clients_.insert_or_assign(id, std::move(client)); }
void GraphCache::putNode(GlobalID id, NodeEntry node) { nodes_.insert_or_assign(id, std::move(node)); }
void GraphCache::putPort(GlobalID id, PortEntry port) { ports_.insert_or_assign(id, std::move(port)); }
void GraphCache::putLink(GlobalID id, LinkEntry link) { links_.insert_or_assign(id, link); }

void GraphCache::setGeneration(GlobalID id, std::uint64_t generation) {
    if (auto it = clients_.find(id); it != clients_.end()) it->second.generation = generation;
    if (auto it = nodes_.find(id); it != nodes_.end()) it->second.generation = generation;
}

void GraphCache::remove(GlobalID id) {
    clients_.erase(id);
    nodes_.erase(id);
    ports_.erase(id);
    links_.erase(id);
}

void GraphCache::clear() {
    clients_.clear();
    nodes_.clear();
    ports_.clear();
    links_.clear();
}

}  // namespace vesko::platform
