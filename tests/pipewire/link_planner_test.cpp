// The tap's decisions as sequences of graph events, for each server version's quirks: what it
// links and unlinks, when, and in which phase it holds each stream. No server, no clock.
#include "platform/pipewire/link_planner.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace vesko::platform {
namespace {

using namespace std::chrono_literals;
using Clock = LinkPlanner::Clock;
using Phase = LinkPlanner::Phase;

constexpr GlobalID kSink = 10, kOtherSink = 12, kMonoSink = 14, kMix = 500, kNode = 501;
constexpr GlobalID kClient = 1, kStream = 2;
const ServerQuirks kPipeWire03 = ServerQuirks::forMajor(0), kPipeWire1 = ServerQuirks::forMajor(1);

// A graph with three sinks and the tap's two nodes, a planner, and a tap that carries out its
// actions the way PipeWireTap does: links it asks for are held (and prepared), removals let go.
struct Tap {
    GraphCache graph;
    LinkPlanner planner;
    LinkPlanner::Holdings held{kMix, kNode, true, {}, {}, {}};
    std::set<GlobalID> excluded;
    std::uint64_t settledGeneration = 1;
    Clock::time_point now{};
    LinkPlanner::Actions actions;
    std::vector<GlobalID> watched;  // streams the tap was told to watch for stalls
    GlobalID nextLink = 1000;

    explicit Tap(ServerQuirks quirks) : planner(quirks) {
        sink(kSink, "test-sink");
        sink(kOtherSink, "other-sink");
        sink(kMonoSink, "mono-sink");
        graph.putNode(kMix, node("", 0));
        graph.putNode(kNode, node("Stream/Input/Audio", 0));
        graph.putDefaultSink("default.audio.sink", "test-sink");
    }
    static NodeEntry node(const std::string& mediaClass, GlobalID client, const std::string& name = "") {
        NodeEntry entry;
        entry.props["media.class"] = mediaClass;
        if (client) entry.props["client.id"] = std::to_string(client);
        if (!name.empty()) entry.props["node.name"] = name;
        entry.state = NodeState::running;
        entry.infoKnown = true;
        return entry;
    }
    void sink(GlobalID id, const std::string& name) { graph.putNode(id, node("Audio/Sink", 0, name)); }
    // A client's playback stream with ports id*10+1... for `channels`, linked to no sink yet.
    void stream(GlobalID id, std::vector<std::string> channels, GlobalID client = kClient,
                std::uint64_t generation = 0) {
        if (!graph.clients().count(client)) graph.putClient(client, ClientEntry{{}, true, generation});
        graph.putNode(id, node("Stream/Output/Audio", client));
        ports(id, channels, 1);
    }
    // Replaces the stream's ports by new ones (another sink's layout), numbered from `first`.
    void ports(GlobalID id, std::vector<std::string> channels, GlobalID first) {
        for (GlobalID port : portsOf(id)) graph.remove(port);
        GlobalID port = id * 10 + first - 1;
        for (const std::string& channel : channels)
            graph.putPort(++port, PortEntry{id, true, false, true, channel, "output_" + channel});
    }
    std::vector<GlobalID> portsOf(GlobalID id) const {
        std::vector<GlobalID> list;
        for (const auto& [port, entry] : graph.ports())
            if (entry.node == id && entry.output) list.push_back(port);
        return list;
    }
    // The session manager links the stream's ports (the first `count`, all by default) to `sink`.
    void linkTo(GlobalID id, GlobalID sink, std::size_t count = 99) {
        const auto list = portsOf(id);
        for (std::size_t i = 0; i < list.size() && i < count; ++i) graph.putLink(++nextLink, {id, list[i], sink, 0});
    }
    void unlinkFromSinks(GlobalID id) {
        std::vector<GlobalID> gone;
        for (const auto& [link, entry] : graph.links())
            if (entry.outputNode == id && graph.isSink(entry.inputNode)) gone.push_back(link);
        for (GlobalID link : gone) graph.remove(link);
    }
    void moveRequest(GlobalID id, const std::string& target) {
        graph.putStreamTarget(id, "target.object", target);
        planner.moveRequested(graph, id, held, now);
    }

    // One pass after `elapsed`, carried out.
    void step(Clock::duration elapsed = 0ms) {
        now += elapsed;
        actions = planner.plan(graph, excluded, settledGeneration, held, now);
        for (const PlannedLink& link : actions.unlink) held.links.erase(link);
        for (std::uint8_t input : actions.unfeed) held.feeds.erase(input);
        for (const PlannedLink& link : actions.link) {
            held.links[link] = {false, false};
            if (planner.linked(link)) watched.push_back(link.outputNode);
        }
        for (std::uint8_t input : actions.feed) held.feeds[input] = {false, false};
    }
    // Ports the last pass linked and unlinked, in ascending order.
    static std::vector<GlobalID> portsIn(const std::vector<PlannedLink>& links) {
        std::vector<GlobalID> list;
        for (const PlannedLink& link : links) list.push_back(link.outputPort);
        return list;
    }
    std::vector<GlobalID> linked() const { return portsIn(actions.link); }
    std::vector<GlobalID> unlinked() const { return portsIn(actions.unlink); }
    std::optional<Phase> phase(GlobalID id = kStream) const {
        auto it = planner.streams().find(id);
        return it == planner.streams().end() ? std::nullopt : std::optional<Phase>(it->second.phase);
    }
};

using Ports = std::vector<GlobalID>;

// A step of a sequence: what happens in the graph, how long after the previous step the tap
// looks, and what it then does.
struct Step {
    const char* what;
    std::function<void(Tap&)> happen;
    Clock::duration after;
    Ports linked;
    Ports unlinked;
    std::optional<Phase> phase;
};

void play(const std::vector<Step>& steps, ServerQuirks quirks, Tap* into = nullptr) {
    Tap own(quirks);
    Tap& tap = into ? *into : own;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.happen) step.happen(tap);
        tap.step(step.after);
        EXPECT_EQ(tap.linked(), step.linked);
        EXPECT_EQ(tap.unlinked(), step.unlinked);
        EXPECT_EQ(tap.phase(), step.phase);
    }
}

// ---------------------------------------------------------------------------------------------
// Starts

TEST(LinkPlanner, AStreamIsTakenTheMomentEveryPortIsLinkedToASink) {
    for (const ServerQuirks quirks : {kPipeWire03, kPipeWire1}) {
        SCOPED_TRACE(quirks.releaseOnMoveRequest ? "1.x" : "0.3");
        play({
                 {"the stream and its ports appear", [](Tap& t) { t.stream(kStream, {"FL", "FR"}); }, 0ms, {}, {},
                  std::nullopt},
                 {"one port linked to the sink", [](Tap& t) { t.linkTo(kStream, kSink, 1); }, 1ms, {}, {},
                  Phase::seen},
                 {"both", [](Tap& t) { t.unlinkFromSinks(kStream), t.linkTo(kStream, kSink); }, 1ms, {21, 22}, {},
                  Phase::linked},
             },
             quirks);
    }
}

TEST(LinkPlanner, PortsNotAllLinkedToASinkAreTakenOnceTheyStayedAsTheyAre) {
    Tap tap(kPipeWire1);
    play({
             {"a client links one of its two ports to the sink",
              [](Tap& t) { t.stream(kStream, {"FL", "FR"}), t.linkTo(kStream, kSink, 1); }, 0ms, {}, {}, Phase::seen},
             {"not yet", nullptr, LinkPlanner::kSettle - 1ms, {}, {}, Phase::seen},
             {"settled", nullptr, 1ms, {21, 22}, {}, Phase::linked},
             // The server removes the links of the ports it removes; the new ones wait again.
             // (until then the tap still holds its links on the old ones).
             {"ports made anew", [](Tap& t) { t.ports(kStream, {"FL", "FR"}, 3), t.linkTo(kStream, kSink, 1); }, 1ms,
              {}, {}, Phase::linked},
         },
         kPipeWire1, &tap);
    EXPECT_EQ(tap.actions.wakeAt, tap.now + LinkPlanner::kSettle);
}

// The verdict on a stream's client comes first: a stream is not taken before the exclusion lists
// account for its client, never when it is excluded, and let go the moment its client is.
TEST(LinkPlanner, ExclusionWins) {
    play({
             {"a stream of a client the process list does not hold yet",
              [](Tap& t) { t.stream(kStream, {"MONO"}, kClient, 2), t.linkTo(kStream, kSink); }, 0ms, {}, {},
              std::nullopt},
             {"the process list handled, its client excluded",
              [](Tap& t) { t.settledGeneration = 2, t.excluded = {kClient}; }, 1ms, {}, {}, std::nullopt},
             {"included again", [](Tap& t) { t.excluded.clear(); }, 1ms, {21}, {}, Phase::linked},
             {"excluded while held", [](Tap& t) { t.excluded = {kClient}; }, 1ms, {}, {21}, Phase::seen},
         },
         kPipeWire1);
}

// ---------------------------------------------------------------------------------------------
// Moves, fall-backs

// 1.x: let go at the request, taken again the moment the stream plays in the new sink on every
// port. 0.3: the links stay through it all (removing one mid-move crashes the server); ports made
// anew for another layout are taken as soon as they are linked there.
TEST(LinkPlanner, AMovedStreamIsTakenAgainAsSoonAsItPlaysInItsNewSink) {
    const auto start = [](Tap& t) { t.stream(kStream, {"FL", "FR"}), t.linkTo(kStream, kSink); };
    const auto request = [](Tap& t) { t.moveRequest(kStream, "other-sink"); };
    const auto leave = [](Tap& t) { t.unlinkFromSinks(kStream); };
    const auto arrive = [](Tap& t) { t.linkTo(kStream, kOtherSink); };
    const auto toMono = [](Tap& t) { t.moveRequest(kStream, "mono-sink"), t.unlinkFromSinks(kStream); };
    const auto newPorts = [](Tap& t) { t.ports(kStream, {"MONO"}, 3); };
    const auto arriveMono = [](Tap& t) { t.linkTo(kStream, kMonoSink); };
    play({
             {"playing", start, 0ms, {21, 22}, {}, Phase::linked},
             {"move asked for", request, 1ms, {}, {21, 22}, Phase::moving},
             {"left the old sink", leave, 10ms, {}, {}, Phase::moving},
             {"plays in the new one", arrive, 10ms, {21, 22}, {}, Phase::linked},
             {"to a mono sink: asked, unlinked", toMono, 1ms, {}, {21, 22}, Phase::moving},
             {"its ports made anew", newPorts, 10ms, {}, {}, Phase::moving},
             {"plays there", arriveMono, 10ms, {23}, {}, Phase::linked},
         },
         kPipeWire1);
    play({
             {"playing", start, 0ms, {21, 22}, {}, Phase::linked},
             {"move asked for", request, 1ms, {}, {}, Phase::linked},
             {"left the old sink", leave, 10ms, {}, {}, Phase::linked},
             {"plays in the new one", arrive, 10ms, {}, {}, Phase::linked},
             {"to a mono sink", toMono, 1ms, {}, {}, Phase::linked},
             // The server removes the tap's links with the old ports; the tap forgets them.
             {"its ports made anew",
              [&](Tap& t) { newPorts(t), t.held.links.clear(), t.planner.removed(21), t.planner.removed(22); }, 10ms,
              {}, {}, Phase::seen},
             {"plays there", arriveMono, 10ms, {23}, {}, Phase::linked},
         },
         kPipeWire03);
}

TEST(LinkPlanner, AMoveThatNeverComesHoldsTheStreamOffForAWhileOnly) {
    Tap tap(kPipeWire1);
    play({
             {"playing", [](Tap& t) { t.stream(kStream, {"MONO"}), t.linkTo(kStream, kSink); }, 0ms, {21}, {},
              Phase::linked},
             {"move asked for", [](Tap& t) { t.moveRequest(kStream, "other-sink"); }, 1ms, {}, {21}, Phase::moving},
             {"still where it was", nullptr, LinkPlanner::kMoveHold - 2ms, {}, {}, Phase::moving},
             {"given up on", nullptr, 1ms, {21}, {}, Phase::linked},
         },
         kPipeWire1, &tap);
}

// A sink that goes away: the session manager moves its streams to the default sink, and no
// request says so (the session asks for every stream to be held).
TEST(LinkPlanner, StreamsFallingBackAreTakenWhereTheyLand) {
    const auto gone = [](Tap& t) {
        t.unlinkFromSinks(kStream);
        t.graph.remove(kOtherSink);
        t.planner.moveRequested(t.graph, 0, t.held, t.now);
    };
    const auto start = [](Tap& t) {
        t.stream(kStream, {"FL", "FR"}), t.linkTo(kStream, kOtherSink);
        t.graph.putStreamTarget(kStream, "target.object", "other-sink");
    };
    const auto land = [](Tap& t) {
        t.graph.putStreamTarget(kStream, "target.object", std::nullopt);
        t.linkTo(kStream, kSink);
    };
    play({
             {"playing in the other sink", start, 0ms, {21, 22}, {}, Phase::linked},
             {"the sink goes", gone, 1ms, {}, {21, 22}, Phase::moving},
             {"lands in the default sink", land, 20ms, {21, 22}, {}, Phase::linked},
         },
         kPipeWire1);
    play({
             {"playing in the other sink", start, 0ms, {21, 22}, {}, Phase::linked},
             {"the sink goes", gone, 1ms, {}, {}, Phase::linked},
             {"lands in the default sink", land, 20ms, {}, {}, Phase::linked},
         },
         kPipeWire03);
}

// After a move the tap watches the stream for stalls (PipeWire 1.4 can stop scheduling it); a
// stream merely starting is not watched, nor anything on 0.3.
TEST(LinkPlanner, StreamsTakenAgainAfterAMoveAreWatchedOn1x) {
    for (const ServerQuirks quirks : {kPipeWire03, kPipeWire1}) {
        Tap tap(quirks);
        tap.stream(kStream, {"MONO"}), tap.linkTo(kStream, kSink);
        tap.step();
        tap.moveRequest(kStream, "other-sink");
        tap.step(1ms);
        tap.unlinkFromSinks(kStream), tap.linkTo(kStream, kOtherSink);
        tap.step(10ms);
        EXPECT_EQ(tap.watched, quirks.watchRejoined ? std::vector<GlobalID>{kStream} : std::vector<GlobalID>{});
    }
}

// ---------------------------------------------------------------------------------------------
// Links lost, streams in error, the server gone

TEST(LinkPlanner, ALinkTheServerDroppedIsMadeAgainOnceTheHoldOffEnds) {
    Tap tap(kPipeWire03);
    play({
             {"playing", [](Tap& t) { t.stream(kStream, {"MONO"}), t.linkTo(kStream, kSink); }, 0ms, {21}, {},
              Phase::linked},
             {"removed by another client: held off",
              [](Tap& t) { t.held.links.begin()->second.failed = true, t.held.holdEnd = t.now + 150ms; }, 1ms, {},
              {21}, Phase::linkable},
             {"hold-off over", nullptr, 150ms, {21}, {}, Phase::linked},
             {"dropped with no hold-off: made again at once",
              [](Tap& t) { t.held.links.begin()->second.failed = true; }, 1ms, {21}, {21}, Phase::linked},
         },
         kPipeWire03, &tap);
}

// Which vanished links hold off the next ones: only one taken from a stream that still plays into
// a sink through that port.
TEST(LinkPlanner, OnlyALinkTakenFromAStreamThatPlaysOnHoldsOff) {
    struct Case {
        const char* name;
        std::function<void(Tap&)> then;
        bool holdsOff;
    } const cases[] = {
        {"its port went with it (a move, a stream that ended)", [](Tap& t) { t.ports(kStream, {"MONO"}, 5); }, false},
        {"its stream linked to no sink (renegotiating)", [](Tap& t) { t.unlinkFromSinks(kStream); }, false},
        {"its stream plays on into the sink", nullptr, true},
    };
    for (const Case& c : cases) {
        Tap tap(kPipeWire03);
        tap.stream(kStream, {"MONO"}), tap.linkTo(kStream, kSink);
        const GlobalID port = tap.portsOf(kStream).front();
        if (c.then) c.then(tap);
        EXPECT_EQ(LinkPlanner::holdsOffForVanished(tap.graph, {port}), c.holdsOff) << c.name;
    }
    Tap tap(kPipeWire03);
    EXPECT_FALSE(LinkPlanner::holdsOffForVanished(tap.graph, {})) << "nothing vanished";
}

// 1.x: a link left in "init" while both its nodes run is never prepared: it is made again. A
// stream in error has the graph worked out again after a grace, then less and less often. 0.3 has
// neither fault.
TEST(LinkPlanner, RepairsAreForPipeWire1Only) {
    struct Case {
        ServerQuirks quirks;
        bool remade;
        std::vector<Clock::duration> recalculatedAfter;  // since the stream went into error
    } const cases[] = {
        {kPipeWire03, false, {}},
        {kPipeWire1, true, {300ms, 2300ms, 6300ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quirks.releaseOnMoveRequest ? "1.x" : "0.3");
        Tap tap(c.quirks);
        tap.stream(kStream, {"MONO"}), tap.linkTo(kStream, kSink);
        tap.step();
        tap.held.links.begin()->second.init = true;
        tap.step(1ms);
        tap.step(LinkPlanner::kUnprepared);
        EXPECT_EQ(tap.unlinked() == Ports{21} && tap.linked() == Ports{21}, c.remade);

        NodeEntry errored = tap.graph.nodes().at(kStream);
        errored.state = NodeState::error;
        tap.graph.putNode(kStream, errored);
        const Clock::time_point since = tap.now;
        std::vector<Clock::duration> recalculated;
        for (int ms = 0; ms < 8000; ms += 100) {
            tap.step(ms ? 100ms : 0ms);
            if (tap.actions.recalculate) recalculated.push_back(tap.now - since);
        }
        EXPECT_EQ(recalculated, c.recalculatedAfter);
        EXPECT_EQ(tap.phase(), Phase::error);
    }
}

// The server gone: the next one's ids mean other objects, so nothing of the old streams carries
// over (no move holds, no stream counted as rejoining).
TEST(LinkPlanner, AServerLostLeavesNothingBehind) {
    Tap tap(kPipeWire1);
    tap.stream(kStream, {"MONO"}), tap.linkTo(kStream, kSink);
    tap.step();
    tap.moveRequest(kStream, "other-sink");
    tap.step(1ms);
    tap.planner.clear();
    tap.held.links.clear();
    tap.graph.clear();
    Tap fresh(kPipeWire1);
    fresh.planner = tap.planner;
    fresh.stream(kStream, {"MONO"}), fresh.linkTo(kStream, kSink);
    fresh.step();
    EXPECT_EQ(fresh.linked(), Ports{21});
    EXPECT_TRUE(fresh.watched.empty());
}

TEST(LinkPlanner, OnlyThePositionsInUseAreFed) {
    Tap tap(kPipeWire03);
    tap.stream(kStream, {"FL", "FR"}), tap.linkTo(kStream, kSink);
    tap.step();
    EXPECT_EQ(tap.actions.feed, (std::vector<std::uint8_t>{captureInputFor("FL"), captureInputFor("FR")}));
    tap.excluded = {kClient};
    tap.step(1ms);
    EXPECT_EQ(tap.actions.unfeed, (std::vector<std::uint8_t>{captureInputFor("FL"), captureInputFor("FR")}));
    tap.held.portsReady = false;
    tap.excluded.clear();
    tap.step(1ms);
    EXPECT_TRUE(tap.actions.link.empty());
    EXPECT_TRUE(tap.actions.feed.empty());
}

}  // namespace
}  // namespace vesko::platform
