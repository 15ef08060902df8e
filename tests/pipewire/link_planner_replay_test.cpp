// The link planner over graph sequences recorded from real servers (fixtures/, made by
// fixtures/record.sh while `vesko-audio tap --exclude-bundle org.example.chat` ran): each line is
// handed to GraphCache as the session handed it, the planner runs where the tap ran it (each pass,
// each wake it asked for), and its actions are carried out on a model of the links the tap holds,
// links it makes appearing in the graph at once as the server would announce them. The recorded
// tap's own links are left out; their removal by someone else (pw-link -d) or by the server (with
// a port) takes the model's link of the same ports. No server, no clock: milliseconds.
#include "platform/pipewire/graph_record.h"
#include "platform/pipewire/link_planner.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace vesko::platform {
namespace {

using namespace std::chrono_literals;
using Clock = LinkPlanner::Clock;
constexpr std::string_view kExcludedBundle = "org.example.chat";
// The tap's wait after one of its links vanished (pipewire_tap.cpp).
constexpr auto kHoldOff = 150ms;
// Ids of the links the model makes: above any a recorded server gave out.
constexpr GlobalID kFirstModelLink = 1'000'000;

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string field; in >> field;) out.push_back(field);
    return out;
}

NodeState stateNamed(std::string_view name) {
    for (NodeState state : {NodeState::error, NodeState::creating, NodeState::suspended, NodeState::idle,
                            NodeState::running})
        if (name == nodeStateName(state)) return state;
    return NodeState::unknown;
}

Properties propsFrom(const std::vector<std::string>& f, std::size_t first) {
    Properties props;
    for (std::size_t i = first; i < f.size(); ++i) {
        const auto eq = f[i].find('=');
        props[decodeRecordedText(f[i].substr(0, eq))] = decodeRecordedText(f[i].substr(eq + 1));
    }
    return props;
}

GlobalID id(const std::string& field) { return static_cast<GlobalID>(std::stoul(field)); }

struct Replay {
    GraphCache graph;
    LinkPlanner planner;
    std::uint64_t settled = 0;
    int major = -1;  // the recorded server's, as it announced it
    Clock::time_point now{};
    std::map<PlannedLink, GlobalID> links;  // held stream links, by the model's link id
    std::map<std::uint8_t, GlobalID> feeds;
    Clock::time_point holdEnd{};
    std::vector<GlobalID> vanishedPorts;  // of the tap's stream links gone since the last pass
    std::optional<Clock::time_point> wake;
    std::map<GlobalID, LinkEntry> recordedTapLinks;  // the recorded tap's own links, left out
    GlobalID nextLink = kFirstModelLink;

    // What came of it.
    std::vector<std::string> faults;
    int unlinks = 0;            // links the planner let go of
    int relinkedAfterMove = 0;  // links made on streams coming back from a move
    int lostLinks = 0;          // model links removed by another client or with their ports
    std::set<GlobalID> excludedPlaying;  // streams of excluded clients seen playing into a sink
    int releasedAtMove = 0;  // streams asked to move that the next pass let go of
    std::set<GlobalID> askedToMove;  // held streams asked to move, until the next pass
    std::map<GlobalID, Clock::time_point> gapSince;  // streams final and not all held, since
    Clock::duration longestGap{};
    std::map<GlobalID, Clock::time_point> errorSince;  // playback streams in the error state, since
    std::vector<Clock::duration> recalculatedAfterError;  // since the earliest of them went into error
    std::set<GlobalID> heldInError;  // streams the model held links on while they were in error
    int changedInError = 0;          // links made or let go of on streams in error

    static Clock::time_point at(const std::string& ms) { return Clock::time_point{} + std::chrono::milliseconds(std::stoll(ms)); }
    void fault(const std::string& what) {
        std::ostringstream text;
        text << std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() << " ms: " << what;
        faults.push_back(text.str());
    }

    GlobalID named(std::string_view name) const {
        for (const auto& [node, entry] : graph.nodes())
            if (property(entry.props, "node.name") == name) return node;
        return 0;
    }
    GlobalID mix() const { return named("vesko-audio-mix"); }
    std::set<GlobalID> excluded() const {
        std::set<GlobalID> out;
        for (GlobalID client : graph.knownClients())
            if (graph.bundleOf(client).starts_with(kExcludedBundle)) out.insert(client);
        return out;
    }
    LinkPlanner::Holdings holdings(GlobalID mix, GlobalID node, bool ready) const {
        LinkPlanner::Holdings held{mix, node, ready, {}, {}, holdEnd};
        for (const auto& [link, global] : links) held.links[link] = {false, false};
        for (const auto& [input, global] : feeds) held.feeds[input] = {false, false};
        return held;
    }
    void wakeAt(Clock::time_point when) { wake = std::min(wake.value_or(when), when); }
    bool sinkLinked(GlobalID stream) const {
        for (const auto& [link, entry] : graph.links())
            if (entry.outputNode == stream && graph.isSink(entry.inputNode)) return true;
        return false;
    }

    // PipeWireTap::graphChanged, with the server answering every request at once.
    void pass() {
        const GlobalID mix = this->mix(), node = named("vesko-audio-tap");
        GlobalID mixInputs[kCaptureInputCount], mixMonitors[kCaptureInputCount], captureInputs[kCaptureInputCount];
        bool ready = mix && node;
        for (std::size_t i = 0; i < kCaptureInputCount && ready; ++i) {
            mixInputs[i] = graph.channelPort(mix, false, kCaptureInputs[i].channel);
            mixMonitors[i] = graph.channelPort(mix, true, kCaptureInputs[i].channel);
            captureInputs[i] = graph.inputPort(node, kCaptureInputs[i].port);
            ready = mixInputs[i] && mixMonitors[i] && captureInputs[i];
        }
        if (LinkPlanner::holdsOffForVanished(graph, vanishedPorts)) {
            holdEnd = now + kHoldOff;
            wakeAt(holdEnd);
        }
        vanishedPorts.clear();
        const std::set<GlobalID> excluded = this->excluded();
        const auto actions = planner.plan(graph, excluded, settled, holdings(mix, node, ready), now);
        if (actions.recalculate &&
            std::none_of(graph.nodes().begin(), graph.nodes().end(),
                         [](const auto& entry) { return entry.second.state == NodeState::error; }))
            fault("the graph recalculated with no node in error");
        if (actions.recalculate && !errorSince.empty()) {
            Clock::time_point earliest = now;
            for (const auto& [stream, since] : errorSince) earliest = std::min(earliest, since);
            recalculatedAfterError.push_back(now - earliest);
        }
        for (const auto& [stream, since] : errorSince) {
            auto it = planner.streams().find(stream);
            if (it != planner.streams().end() && it->second.phase != LinkPlanner::Phase::error)
                fault("stream " + std::to_string(stream) + " in error not in the error phase");
        }
        for (const auto* list : {&actions.unlink, &actions.link})
            for (const PlannedLink& link : *list) changedInError += static_cast<int>(errorSince.count(link.outputNode));
        for (const PlannedLink& link : actions.unlink) {
            ++unlinks;
            // Removing a link while its stream renegotiates (linked to no sink) crashes 0.3.65.
            if (major == 0 && !sinkLinked(link.outputNode))
                fault("unlinked stream " + std::to_string(link.outputNode) + " while it renegotiates");
            graph.remove(links.at(link));
            links.erase(link);
        }
        for (std::uint8_t input : actions.unfeed) graph.remove(feeds.at(input)), feeds.erase(input);
        for (const PlannedLink& link : actions.link) {
            if (excluded.count(graph.clientOf(link.outputNode)))
                fault("linked stream " + std::to_string(link.outputNode) + " of an excluded client");
            if (!sinkLinked(link.outputNode)) fault("linked stream " + std::to_string(link.outputNode) + " off any sink");
            links[link] = ++nextLink;
            graph.putLink(nextLink, {link.outputNode, link.outputPort, mix, mixInputs[link.input]});
            if (planner.linked(link)) ++relinkedAfterMove;
        }
        for (std::uint8_t input : actions.feed) {
            feeds[input] = ++nextLink;
            graph.putLink(nextLink, {mix, mixMonitors[input], node, captureInputs[input]});
        }
        if (actions.wakeAt) wakeAt(*actions.wakeAt);
        for (GlobalID stream : std::exchange(askedToMove, {}))
            if (std::none_of(links.begin(), links.end(), [&](const auto& entry) { return entry.first.outputNode == stream; }))
                ++releasedAtMove;
    }

    // PipeWireTap::globalRemoved.
    void removed(GlobalID gone) {
        planner.removed(gone);
        bool feed = false;
        std::erase_if(links, [&](const auto& entry) {
            if (entry.second == gone) vanishedPorts.push_back(entry.first.outputPort);
            return entry.second == gone || entry.first.outputNode == gone || entry.first.outputPort == gone;
        });
        std::erase_if(feeds, [&](const auto& entry) {
            feed |= entry.second == gone;
            return entry.second == gone;
        });
        if (feed) {
            holdEnd = now + kHoldOff;
            wakeAt(holdEnd);
        }
    }
    // The server removes a model link (with one of its ends, or at someone's request).
    void serverRemoves(GlobalID link) {
        graph.remove(link);
        removed(link);
    }

    void apply(const std::vector<std::string>& f) {
        const std::string& kind = f[1];
        if (kind == "client") {
            auto it = graph.clients().find(id(f[2]));
            const std::uint64_t generation = f[3] == "1" && it != graph.clients().end() ? it->second.generation : 0;
            graph.putClient(id(f[2]), ClientEntry{propsFrom(f, 5), f[3] == "1", generation, f[4] == "1"});
        } else if (kind == "node") {
            auto it = graph.nodes().find(id(f[2]));
            const std::uint64_t generation = f[4] == "1" && it != graph.nodes().end() ? it->second.generation : 0;
            graph.putNode(id(f[2]), NodeEntry{propsFrom(f, 5), stateNamed(f[3]), f[4] == "1", generation});
        } else if (kind == "port") {
            graph.putPort(id(f[2]), PortEntry{id(f[3]), f[4] == "out", f[5] == "1", f[6] == "1",
                                              decodeRecordedText(f[7]), decodeRecordedText(f[8])});
        } else if (kind == "link") {
            const LinkEntry link{id(f[3]), id(f[4]), id(f[5]), id(f[6])};
            const GlobalID mix = this->mix();
            if (mix && (link.inputNode == mix || link.outputNode == mix)) recordedTapLinks[id(f[2])] = link;
            else graph.putLink(id(f[2]), link);
        } else if (kind == "remove") {
            const GlobalID gone = id(f[2]);
            if (recordedTapLinks.count(gone)) {
                // The recorded tap's link went: the model's on the same ports goes too, unless the
                // planner let go of it already (then it was the tap's own removal).
                const LinkEntry recorded = recordedTapLinks.at(gone);
                recordedTapLinks.erase(gone);
                for (const auto& [link, entry] : graph.links())
                    if (link > kFirstModelLink && entry.outputPort == recorded.outputPort &&
                        entry.inputPort == recorded.inputPort) {
                        ++lostLinks;
                        serverRemoves(link);
                        break;
                    }
                return;
            }
            // The server takes the links on a node or port with it, before it.
            std::vector<GlobalID> with;
            for (const auto& [link, entry] : graph.links())
                if (link > kFirstModelLink && (entry.outputNode == gone || entry.outputPort == gone ||
                                               entry.inputNode == gone || entry.inputPort == gone))
                    with.push_back(link);
            for (GlobalID link : with) serverRemoves(link);
            graph.remove(gone);
            removed(gone);
        } else if (kind == "generation") {
            graph.setGeneration(id(f[2]), std::stoull(f[3]));
        } else if (kind == "target") {
            const std::string value = decodeRecordedText(f[4]);
            graph.putStreamTarget(id(f[2]), decodeRecordedText(f[3]),
                                  value.empty() ? std::nullopt : std::optional<std::string_view>(value));
        } else if (kind == "default") {
            const std::string name = decodeRecordedText(f[3]);
            graph.putDefaultSink(decodeRecordedText(f[2]),
                                 name.empty() ? std::nullopt : std::optional<std::string_view>(name));
        } else if (kind == "move") {
            planner.moveRequested(graph, id(f[2]), holdings(0, 0, false), now);
            for (const auto& [link, global] : links)
                if ((id(f[2]) == 0 || link.outputNode == id(f[2])) && !graph.playsWhereAsked(link.outputNode))
                    askedToMove.insert(link.outputNode);
        } else if (kind == "settled") {
            settled = std::stoull(f[2]);
        } else if (kind == "pass") {
            pass();
        } else if (kind == "lost") {
            // PipeWireTap::serverLost, then the session's cache cleared.
            links.clear(), feeds.clear(), planner.clear(), holdEnd = {}, graph.clear(), recordedTapLinks.clear();
            askedToMove.clear();
        } else if (kind == "back" || kind == "major") {
            major = std::stoi(f[2]);
            planner.setQuirks(ServerQuirks::forMajor(major));
        } else {
            fault("unknown line kind " + kind);
        }
    }

    // After each line: how long each included stream whose ports are final goes without all of
    // them held.
    void observe() {
        // A stream's ports are final once every one of them is linked to a sink.
        std::map<GlobalID, std::set<GlobalID>> final, held;
        std::set<GlobalID> intoSinks, partial;
        for (const auto& [link, entry] : graph.links())
            if (graph.isSink(entry.inputNode)) intoSinks.insert(entry.outputPort);
        for (const PlannedLink& link : graph.playbackLinks(excluded(), settled)) {
            final[link.outputNode].insert(link.outputPort);
            if (!intoSinks.count(link.outputPort)) partial.insert(link.outputNode);
        }
        for (GlobalID stream : partial) final.erase(stream);
        for (const auto& [node, entry] : graph.nodes())
            if (property(entry.props, "media.class") == "Stream/Output/Audio" && excluded().count(graph.clientOf(node)) &&
                sinkLinked(node))
                excludedPlaying.insert(node);
        for (const auto& [link, global] : links) held[link.outputNode].insert(link.outputPort);
        for (const auto& [node, entry] : graph.nodes()) {
            if (property(entry.props, "media.class") != "Stream/Output/Audio") continue;
            if (entry.state != NodeState::error) {
                errorSince.erase(node);
                continue;
            }
            errorSince.try_emplace(node, now);
            if (held.count(node)) heldInError.insert(node);
        }
        std::erase_if(errorSince, [&](const auto& entry) { return !graph.nodes().count(entry.first); });
        for (auto it = gapSince.begin(); it != gapSince.end();) {
            const bool open = final.count(it->first) && held[it->first] != final[it->first];
            if (open) { ++it; continue; }
            longestGap = std::max(longestGap, now - it->second);
            it = gapSince.erase(it);
        }
        for (const auto& [stream, ports] : final)
            if (held[stream] != ports) gapSince.try_emplace(stream, now);
    }

    void run(const std::string& path) {
        std::ifstream in(path);
        ASSERT_TRUE(in) << path;
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') continue;
            const auto f = fields(line);
            const Clock::time_point when = at(f[0]);
            while (wake && *wake <= when) {
                now = *std::exchange(wake, std::nullopt);
                pass();
                observe();
            }
            now = when;
            apply(f);
            observe();
        }
        for (const auto& [stream, since] : gapSince) longestGap = std::max(longestGap, now - since);
    }
};

std::string fixture(const std::string& name) { return std::string(VESKO_GRAPH_FIXTURES) + "/" + name + ".txt"; }

// Each recording, for each server version. Faults are checked on every line (nothing linked off a
// sink or of an excluded client, on 0.3 nothing unlinked while its stream renegotiates); besides:
// the longest an included stream whose ports were final went without the tap's links on all of
// them (the same pass, or the hold-off after a link of the tap's vanished), how many links the
// planner let go of, how many streams asked to move it let go of at the next pass (1.x only),
// and how many links it made on streams coming back from a move (watched for stalls, 1.x only).
TEST(LinkPlannerReplay, RecordedSequences) {
    constexpr auto kPass = 10ms;  // events of one batch, before the pass that follows them
    struct Case {
        const char* name;
        Clock::duration longestGap;
        int unlinks, releasedAtMove, relinkedAfterMove, lostLinks, excludedPlaying;
    } const cases[] = {
        // A stream of an included and one of an excluded application start.
        {"start-0.3", kPass, 0, 0, 0, 0, 1},
        {"start-1.4", kPass, 0, 0, 0, 0, 1},
        // Moved by pactl to a mono sink, then back by the metadata. 0.3 keeps its links through
        // both; the server takes them with the old ports, and the new ones are taken at once.
        // 1.x lets go at each request and takes the stream again where it lands.
        {"move-0.3", kPass, 0, 0, 0, 3, 0},
        {"move-1.4", kPass, 3, 2, 2, 0, 0},
        // Its sink unloaded: the stream falls back to the default sink (the same layout).
        {"fallback-0.3", kPass, 0, 0, 0, 0, 0},
        {"fallback-1.4", kPass, 2, 1, 1, 0, 0},
        // pw-link -d on one of the tap's links: made again after the hold-off.
        {"unlinked-0.3", kHoldOff + kPass, 0, 0, 0, 1, 0},
        {"unlinked-1.4", kHoldOff + kPass, 0, 0, 0, 1, 0},
        // The server stopped and started again, a new stream: nothing of the old one carries
        // over (no link counted as coming back from a move).
        {"lost-0.3", kPass, 0, 0, 0, 0, 0},
        {"lost-1.4", kPass, 0, 0, 0, 0, 0},
        // Ten round trips between the mono and the stereo sink, a move every 120 ms. On 0.3 each
        // layout's new ports are taken as soon as they are final, though the server took the
        // tap's links with the old ones (the recorded tap, which still held off then, linked the
        // stream at only 10 of the 20 landings).
        {"quickmoves-0.3", kPass, 0, 0, 0, 20, 0},
        {"quickmoves-1.4", kPass, 30, 20, 20, 0, 0},
        // Two streams (pw-play, paplay) moved onto a mono, then a 5.1 sink that is then unloaded:
        // each time they fall back to the stereo default sink, another layout. On 0.3 the tap's
        // links stay until the server takes them with the old ports, through every renegotiation.
        {"sinkgone-0.3", kPass, 0, 0, 0, 22, 0},
        {"sinkgone-1.4", kPass, 22, 8, 8, 0, 0},
        // A stream of its own client goes into error beside an included and an excluded one,
        // stays there 3.5 s, and is disconnected: the server takes its two links with it, and
        // no other link moves.
        {"error-0.3", kPass, 0, 0, 0, 2, 1},
        {"error-1.4", kPass, 0, 0, 0, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Replay replay;
        replay.run(fixture(c.name));
        EXPECT_EQ(replay.faults, std::vector<std::string>{});
        EXPECT_LE(replay.longestGap, c.longestGap);
        EXPECT_EQ(replay.unlinks, c.unlinks);
        EXPECT_EQ(replay.releasedAtMove, c.releasedAtMove);
        EXPECT_EQ(replay.relinkedAfterMove, c.relinkedAfterMove);
        EXPECT_EQ(replay.lostLinks, c.lostLinks);
        EXPECT_EQ(replay.excludedPlaying.size(), static_cast<std::size_t>(c.excludedPlaying));
        EXPECT_FALSE(replay.links.empty());  // the last stream still held at the end
    }
}

// A stream its client put into error (pw_stream_set_error, then paused) while another included
// stream and an excluded one play; 3.5 s later the client disconnects it. The tap keeps its links
// on the stream through the error (it neither lets go of them nor makes them again), has the graph
// worked out again on 1.x only, 300 ms after the error and then 2 s later, and keeps nothing of it
// once it is gone; the other included stream is held throughout (RecordedSequences: no gap, no
// link let go of).
TEST(LinkPlannerReplay, AStreamInErrorKeepsItsLinksUntilItGoes) {
    struct Case {
        const char* name;
        std::vector<Clock::duration> recalculatedAfterError;
    } const cases[] = {
        {"error-0.3", {}},
        {"error-1.4", {300ms, 2300ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Replay replay;
        replay.run(fixture(c.name));
        EXPECT_EQ(replay.faults, std::vector<std::string>{});
        const GlobalID music = replay.named("pw-play"), faulty = replay.named("faulty");
        ASSERT_NE(music, 0u);
        EXPECT_EQ(faulty, 0u);  // gone at the end
        EXPECT_EQ(replay.heldInError.size(), 1u);
        EXPECT_EQ(replay.changedInError, 0);
        EXPECT_EQ(replay.recalculatedAfterError, c.recalculatedAfterError);
        for (const auto& [stream, record] : replay.planner.streams()) EXPECT_EQ(stream, music);
        for (const auto& [link, global] : replay.links) EXPECT_EQ(link.outputNode, music);
    }
}

// Text fields as record.sh writes them: what the escaping must carry through a line's spaces.
TEST(LinkPlannerReplay, RecordedTextRoundTrips) {
    for (const std::string text : {"", "-", "a b", "50%", "x-y", "tab\there", "\x7f"}) {
        const std::string encoded = encodeRecordedText(text);
        EXPECT_EQ(encoded.find(' '), std::string::npos) << text;
        EXPECT_FALSE(encoded.empty());
        EXPECT_EQ(decodeRecordedText(encoded), text);
    }
}

}  // namespace
}  // namespace vesko::platform
