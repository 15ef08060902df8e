/*
 * Turns graph changes into lines of text and holds the escaping that lets any property value sit
 * in a space-separated field. Each event takes the same path: begin() starts line_ with the
 * elapsed time and the kind, the fields are added to it, and end() writes it out. All events share
 * line_, so one has to be ended before the next begins.
 */
#include "platform/pipewire/graph_record.h"

#include <cstdlib>

namespace vesko::platform {

// A lone "-" becomes "%2D", because a bare dash stands for empty text; in longer text such as
// "a-b" the dash stays. "a b" gives "a%20b".
std::string encodeRecordedText(std::string_view value) {
    if (value.empty()) return "-";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : value) {
        // Without the cast, bytes from 0x80 up (UTF-8 text) would be negative where char is
        // signed, and would pass the <= 0x20 test.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == '%' || byte == 0x7f || (value.size() == 1 && c == '-')) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string decodeRecordedText(std::string_view field) {
    if (field == "-") return {};
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // An escape needs two characters after the '%': in "%41", i + 2 is 2 and the size 3, so it
        // yields "A". A '%' nearer the end is copied as it is.
        if (field[i] == '%' && i + 2 < field.size()) {
            out += static_cast<char>(std::strtol(std::string(field.substr(i + 1, 2)).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += field[i];
        }
    }
    return out;
}

const char* nodeStateName(NodeState state) {
    switch (state) {
        case NodeState::error: return "error";
        case NodeState::creating: return "creating";
        case NodeState::suspended: return "suspended";
        case NodeState::idle: return "idle";
        case NodeState::running: return "running";
        case NodeState::unknown: break;
    }
    return "unknown";
}

std::unique_ptr<GraphRecorder> GraphRecorder::fromEnvironment() {
    const char* path = std::getenv("VESKO_GRAPH_RECORD");
    if (!path || !*path) return nullptr;
    // "w" empties an existing file, so each opening starts a new recording; "e" closes the
    // descriptor on exec, so programs started from here do not inherit it.
    std::FILE* file = std::fopen(path, "we");
    if (!file) return nullptr;
    return std::unique_ptr<GraphRecorder>(new GraphRecorder(file));
}

// file_ is never null here: fromEnvironment() constructs a recorder only after fopen succeeded.
GraphRecorder::~GraphRecorder() { std::fclose(file_); }

void GraphRecorder::begin(const char* kind) {
    const auto now = std::chrono::steady_clock::now();
    // The first line sets the origin and so reads 0. The steady clock keeps later times from
    // running backwards when the wall clock is set.
    if (!start_) start_ = now;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *start_).count();
    line_ = std::to_string(ms);
    line_ += ' ';
    line_ += kind;
}

// Each line is flushed: the helper may be killed at any moment of a recording.
void GraphRecorder::end() {
    line_ += '\n';
    std::fwrite(line_.data(), 1, line_.size(), file_);
    std::fflush(file_);
}

void GraphRecorder::text(std::string_view value) {
    line_ += ' ';
    line_ += encodeRecordedText(value);
}

void GraphRecorder::props(const Properties& props) {
    for (const auto& [key, value] : props) {
        line_ += ' ';
        line_ += encodeRecordedText(key);
        line_ += '=';
        line_ += encodeRecordedText(value);
    }
}

void GraphRecorder::client(GlobalID id, const ClientEntry& client) {
    begin("client");
    line_ += ' ' + std::to_string(id) + (client.infoKnown ? " 1" : " 0") + (client.pulseRelay ? " 1" : " 0");
    props(client.props);
    end();
}

void GraphRecorder::node(GlobalID id, const NodeEntry& node) {
    begin("node");
    line_ += ' ' + std::to_string(id) + ' ' + nodeStateName(node.state) + (node.infoKnown ? " 1" : " 0");
    props(node.props);
    end();
}

void GraphRecorder::port(GlobalID id, const PortEntry& port) {
    begin("port");
    line_ += ' ' + std::to_string(id) + ' ' + std::to_string(port.node) + (port.output ? " out" : " in") +
             (port.monitor ? " 1" : " 0") + (port.audio ? " 1" : " 0");
    text(port.channel);
    text(port.name);
    end();
}

void GraphRecorder::link(GlobalID id, const LinkEntry& link) {
    begin("link");
    for (const GlobalID value : {id, link.outputNode, link.outputPort, link.inputNode, link.inputPort})
        line_ += ' ' + std::to_string(value);
    end();
}

void GraphRecorder::target(GlobalID stream, std::string_view key, std::optional<std::string_view> value) {
    begin("target");
    line_ += ' ' + std::to_string(stream);
    text(key);
    // A forgotten target and an empty one both become "-", so a replay cannot tell them apart.
    text(value.value_or(""));
    end();
}

void GraphRecorder::defaultSink(std::string_view key, std::optional<std::string_view> name) {
    begin("default");
    text(key);
    text(name.value_or(""));
    end();
}

void GraphRecorder::event(const char* kind, std::optional<std::uint64_t> first, std::optional<std::uint64_t> second) {
    begin(kind);
    if (first) line_ += ' ' + std::to_string(*first);
    if (second) line_ += ' ' + std::to_string(*second);
    end();
}

void GraphRecorder::settled(std::uint64_t generation) {
    // settled_ starts at 0, so passes before the first process list write no line: generations 0,
    // 0, 3, 3 give a single "settled 3".
    if (generation == settled_) return;
    settled_ = generation;
    event("settled", generation);
}

}  // namespace vesko::platform
