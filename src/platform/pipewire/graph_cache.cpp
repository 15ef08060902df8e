#include "platform/pipewire/graph_cache.h"

#include "platform/pipewire/capture_mix.h"

#include <algorithm>
#include <charconv>
#include <tuple>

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
    for (const auto& [id, client] : clients)
        if (client.infoKnown) ids.push_back(id);
    return ids;
}

std::optional<std::int32_t> GraphCache::pidOf(GlobalID client) const {
    auto it = clients.find(client);
    if (it == clients.end() || !it->second.infoKnown) return std::nullopt;
    if (auto pid = parsePid(property(it->second.props, "application.process.id"))) return pid;
    return parsePid(property(it->second.props, "pipewire.sec.pid"));
}

std::string GraphCache::bundleOf(GlobalID client) const {
    auto it = clients.find(client);
    if (it == clients.end() || !it->second.infoKnown) return {};
    const Properties& props = it->second.props;
    for (std::string_view key : {"pipewire.access.portal.app_id", "application.id"})
        if (auto value = property(props, key); !value.empty()) return std::string(value);
    for (const auto& [id, node] : nodes)
        if (clientOf(id) == client)
            if (auto value = property(node.props, "application.id"); !value.empty()) return std::string(value);
    return std::string(property(props, "application.process.binary"));
}

GlobalID GraphCache::clientOf(GlobalID node) const {
    auto it = nodes.find(node);
    if (it == nodes.end()) return 0;
    auto id = parsePid(property(it->second.props, "client.id"));
    return id && *id > 0 ? static_cast<GlobalID>(*id) : 0;
}

std::string GraphCache::nodeClass(GlobalID node) const {
    auto it = nodes.find(node);
    return it == nodes.end() ? std::string() : std::string(property(it->second.props, "media.class"));
}

bool GraphCache::runsInput(GlobalID client) const {
    for (const auto& [id, node] : nodes) {
        if (clientOf(id) != client || node.state != NodeState::running) continue;
        if (property(node.props, "media.class") != "Stream/Input/Audio") continue;
        for (const auto& [linkId, link] : links)
            if (link.inputNode == id && startsWith(nodeClass(link.outputNode), "Audio/Source")) return true;
    }
    return false;
}

std::vector<PlannedLink> GraphCache::playbackLinks(const std::set<GlobalID>& excludedClients,
                                                   std::uint64_t settledGeneration) const {
    std::vector<PlannedLink> planned;
    for (const auto& [id, node] : nodes) {
        if (property(node.props, "media.class") != "Stream/Output/Audio" || !node.infoKnown) continue;
        const GlobalID client = clientOf(id);
        auto owner = clients.find(client);
        if (owner == clients.end() || !owner->second.infoKnown) continue;  // pid and bundle still unknown
        if (excludedClients.count(client) || relays(id)) continue;
        // Wait until the main thread has seen the process list that holds this stream's client as it
        // is now: only then does the exclusion list account for it.
        if (std::max(node.generation, owner->second.generation) > settledGeneration) continue;
        const GlobalID stream = id;  // clang 14 cannot capture a structured binding
        const bool playsToSink = std::any_of(links.begin(), links.end(), [&](const auto& entry) {
            return entry.second.outputNode == stream && nodeClass(entry.second.inputNode) == "Audio/Sink";
        });
        if (!playsToSink) continue;
        for (const auto& [portId, port] : ports) {
            if (port.node != id || !port.output || port.monitor || !port.audio) continue;
            planned.push_back({id, portId, captureInputFor(port.channel)});
        }
    }
    std::sort(planned.begin(), planned.end());
    return planned;
}

bool GraphCache::relays(GlobalID stream) const {
    auto it = nodes.find(stream);
    if (it == nodes.end()) return false;
    // Set on the paired streams of every module that passes audio on; no application sets them.
    return !property(it->second.props, "node.link-group").empty() ||
           property(it->second.props, "node.virtual") == "true";
}

bool GraphCache::dropsLink(const PlannedLink& link, const std::set<GlobalID>& excludedClients, GlobalID tap) const {
    if (!nodes.count(link.outputNode) || !ports.count(link.outputPort)) return false;  // the server removes it
    if (excludedClients.count(clientOf(link.outputNode)) || relays(link.outputNode)) return true;
    bool linkedElsewhere = false;
    for (const auto& [id, entry] : links) {
        if (entry.outputNode != link.outputNode || entry.inputNode == tap) continue;
        if (nodeClass(entry.inputNode) == "Audio/Sink") return false;
        linkedElsewhere = true;
    }
    return linkedElsewhere;
}

GlobalID GraphCache::inputPort(GlobalID node, std::string_view portName) const {
    for (const auto& [id, port] : ports)
        if (port.node == node && !port.output && port.name == portName) return id;
    return 0;
}

void GraphCache::clear() {
    clients.clear();
    nodes.clear();
    ports.clear();
    links.clear();
}

}  // namespace vesko::platform
