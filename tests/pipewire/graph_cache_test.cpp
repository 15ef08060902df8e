// The questions the Linux audio system asks of its picture of the PipeWire graph.
#include "platform/pipewire/graph_cache.h"

#include "platform/pipewire/capture_mix.h"

#include <functional>
#include <tuple>

#include <gtest/gtest.h>

namespace vesko::platform {
namespace {

// Inputs of the capture node a stream's ports are planned into.
const std::uint8_t kMono = captureInputFor("MONO"), kFL = captureInputFor("FL"), kFR = captureInputFor("FR");

// A small graph: a sink, a microphone, and whatever a test adds.
class GraphTest : public ::testing::Test {
protected:
    // Nodes, clients, ports and links draw their ids from one space, since remove takes nothing
    // but an id. A test that adds objects has to keep clear of 10 and 11, or it would mix them up
    // with the sink and the microphone.
    static constexpr GlobalID kSink = 10, kMic = 11;

    // Besides running before each test, this is called by hand after graph.clear() in the table
    // tests, so that every row starts from the same two nodes. Owner 0 leaves both without a
    // client.
    void SetUp() override {
        graph.putNode(kSink, node("Audio/Sink", 0));
        graph.putNode(kMic, node("Audio/Source/Virtual", 0));
    }

    // Builds a node whose info has arrived. A client of 0 writes no client.id at all, which is how
    // a node without an owner looks to the cache, rather than one owned by an object 0.
    static NodeEntry node(const std::string& mediaClass, GlobalID client, NodeState state = NodeState::running) {
        NodeEntry entry;
        entry.props["media.class"] = mediaClass;
        if (client) entry.props["client.id"] = std::to_string(client);
        entry.state = state;
        entry.infoKnown = true;
        return entry;
    }
    // Puts a client whose info is known, at generation 0, so playbackLinks with generation 0
    // already accepts its streams. Tests that need an unknown or unsettled client call putClient
    // themselves.
    void client(GlobalID id, Properties props = {}) { graph.putClient(id, ClientEntry{std::move(props), true, 0}); }
    // The fourth value of the entry marks an audio port; a control port has false there. The
    // monitor flag separates a node's own output from a copy of what it plays.
    void outputPort(GlobalID id, GlobalID node, const std::string& channel, bool monitor = false) {
        graph.putPort(id, PortEntry{node, true, monitor, true, channel, "output_" + channel});
    }
    // Both port ids are 0, so such a link tells which nodes are joined but not at which ports.
    // That is enough for streams whose ports have positions; nodes without positions need the
    // port-level links of OwnLinksTest.
    void link(GlobalID id, GlobalID from, GlobalID to) { graph.putLink(id, LinkEntry{from, 0, to, 0}); }
    // Changes a copy and puts it back, so the cache learns of the change through putNode as it
    // would from the server. The node must be in the graph already, as at() throws otherwise.
    void setProperty(GlobalID nodeId, const std::string& key, const std::string& value) {
        NodeEntry entry = graph.nodes().at(nodeId);
        entry.props[key] = value;
        graph.putNode(nodeId, std::move(entry));
    }
    // A client with one playback stream of `channels` playing into the sink.
    void player(GlobalID clientId, GlobalID nodeId, std::vector<std::string> channels) {
        client(clientId);
        graph.putNode(nodeId, node("Stream/Output/Audio", clientId));
        // The ids follow from the node's: node 20 with FL and FR gets ports 201 and 202 and the
        // sink link 2000. Tests remove or replace these objects by those numbers, so the
        // arithmetic must stay as it is.
        GlobalID port = nodeId * 10;
        for (const std::string& channel : channels) outputPort(++port, nodeId, channel);
        // This link is what makes the stream count as playing. A test that removes it leaves the
        // stream between sinks.
        link(nodeId * 100, nodeId, kSink);
    }

    // A fresh fixture object, and so an empty graph, belongs to each test; rows within one test
    // share it and must clear it or overwrite what they put.
    GraphCache graph;
};

TEST_F(GraphTest, PidIsKnownOnceTheInfoArrivedAndFollowsIt) {
    client(1, {{"pipewire.sec.pid", "300"}});
    // The omitted fields take their defaults, so the pid is present among the properties and still
    // must not be reported: it counts once the entry is marked as known.
    graph.putClient(4, ClientEntry{{{"pipewire.sec.pid", "500"}}});  // info not yet arrived
    EXPECT_EQ(graph.pidOf(1), 300);
    EXPECT_EQ(graph.pidOf(4), std::nullopt);
    EXPECT_EQ(graph.pidOf(99), std::nullopt);
    // Client 4 is in the graph but is left out of this list for the same reason that its pid is
    // unknown.
    EXPECT_EQ(graph.knownClients(), (std::vector<GlobalID>{1}));
    // A second put of the same id replaces the whole entry, so the answer moves from 300 to 301
    // and nothing of the old properties lingers.
    client(1, {{"pipewire.sec.pid", "301"}});
    graph.putClient(4, ClientEntry{{{"pipewire.sec.pid", "500"}}, true, 0});
    EXPECT_EQ(graph.pidOf(1), 301);
    EXPECT_EQ(graph.pidOf(4), 500);
}

// The server's record of the connecting process wins over what a client claims for itself; the
// claim counts only where the server has no record, or for pipewire-pulse's connections, whose
// record is the relay's own pid. Whatever is taken must be a positive pid, written plainly.
struct PidCase {
    // Becomes the suffix of the test's name, so it may hold letters and digits but no spaces or
    // dashes.
    const char* name;
    Properties props;
    // Set for a connection that pipewire-pulse makes on behalf of an application. It turns the
    // choice round: the claim is read and the server's record is ignored, even when there is no
    // claim.
    bool pulseRelay;
    std::optional<std::int32_t> pid;
};
// Lets a failing test print the case's name; without it GoogleTest would fall back to dumping the
// bytes of the struct.
void PrintTo(const PidCase& c, std::ostream* os) { *os << c.name; }

// GraphTest is already a GoogleTest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class ClientPid : public GraphTest, public ::testing::WithParamInterface<PidCase> {};

TEST_P(ClientPid, FromTheServersRecord) {
    const PidCase& c = GetParam();
    // The entry is written out here because the client() helper has no way to set the relay flag.
    graph.putClient(1, ClientEntry{c.props, true, 0, c.pulseRelay});
    EXPECT_EQ(graph.pidOf(1), c.pid);
}

// What the client says of itself, which it may set to anything.
const char* const kClaim = "application.process.id";
const char* const kRecord = "pipewire.sec.pid";

// The source is chosen first and parsed afterwards, so a bad record gives no pid instead of
// falling back to the claim. The range ends at the largest 32-bit signed value: 2147483647 is
// taken, and one more is refused, not wrapped. The whole string must be decimal digits: 0x12c
// would be 300 in hexadecimal but is refused, and the string with an embedded NUL is built with
// its length of 4 so that a parser stopping at the NUL would be caught.
INSTANTIATE_TEST_SUITE_P(
    Table, ClientPid,
    ::testing::Values(
        PidCase{"RecordOverAClaimOfAnother", {{kClaim, "400"}, {kRecord, "300"}}, false, 300},
        PidCase{"RecordOverANegativeClaim", {{kClaim, "-5"}, {kRecord, "300"}}, false, 300},
        PidCase{"RecordAlone", {{kRecord, "300"}}, false, 300},
        PidCase{"ClaimWhereNoRecord", {{kClaim, "400"}}, false, 400},
        PidCase{"NegativeClaim", {{kClaim, "-5"}}, false, std::nullopt},
        PidCase{"ZeroClaim", {{kClaim, "0"}}, false, std::nullopt},
        PidCase{"NeitherSet", {}, false, std::nullopt},
        PidCase{"BadRecordNotReplacedByTheClaim", {{kClaim, "400"}, {kRecord, "x"}}, false, std::nullopt},
        PidCase{"RecordZero", {{kRecord, "0"}}, false, std::nullopt},
        PidCase{"RecordNegative", {{kRecord, "-1"}}, false, std::nullopt},
        PidCase{"LargestPid", {{kRecord, "2147483647"}}, false, 2147483647},
        PidCase{"Overflow", {{kRecord, "2147483648"}}, false, std::nullopt},
        PidCase{"LeadingPlus", {{kRecord, "+300"}}, false, std::nullopt},
        PidCase{"LeadingSpace", {{kRecord, " 300"}}, false, std::nullopt},
        PidCase{"TrailingText", {{kRecord, "300abc"}}, false, std::nullopt},
        PidCase{"Hex", {{kRecord, "0x12c"}}, false, std::nullopt},
        PidCase{"EmbeddedNul", {{kRecord, std::string("300\0", 4)}}, false, std::nullopt},
        PidCase{"FullwidthDigits", {{kRecord, "\xef\xbc\x93"}}, false, std::nullopt},
        PidCase{"InvalidUtf8", {{kRecord, "\xff\xfe"}}, false, std::nullopt},
        PidCase{"PulseRelayTakesTheApplicationsOwn", {{kClaim, "400"}, {kRecord, "300"}}, true, 400},
        PidCase{"PulseRelayNegativeClaim", {{kClaim, "-5"}, {kRecord, "300"}}, true, std::nullopt},
        PidCase{"PulseRelayWithoutAClaimIsUnknown", {{kRecord, "300"}}, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct BundleCase {
    const char* name;
    Properties client;
    // This ID sits on the node, not on the client, so the cache has to go from the client to the
    // nodes it owns to find it.
    std::string nodeApplicationId;  // on the client's stream node, when not empty
    std::string bundle;
};

class BundleTest : public GraphTest, public ::testing::WithParamInterface<BundleCase> {};

TEST_P(BundleTest, FirstNonEmptySourceWins) {
    client(1, GetParam().client);
    // The stream is tied to client 1 by its client.id property alone, and that tie is what lets
    // bundleOf(1) reach the node's application.id.
    NodeEntry stream = node("Stream/Output/Audio", 1);
    const std::string& applicationId = GetParam().nodeApplicationId;
    // An empty value leaves the property out altogether, so these rows exercise a missing ID;
    // empty properties are tried on the client.
    if (!applicationId.empty()) stream.props["application.id"] = applicationId;
    graph.putNode(20, std::move(stream));
    EXPECT_EQ(graph.bundleOf(1), GetParam().bundle);
}

// The sources in order are the portal's ID, the client's application.id, the application.id of its
// node and last the name of its binary. In the row of empty values, the first two are present but
// empty and the node has none, so the answer falls through to "bin". With no source left the
// answer is an empty string.
INSTANTIATE_TEST_SUITE_P(
    Sources, BundleTest,
    ::testing::Values(
        BundleCase{"PortalFirst",
                   {{"pipewire.access.portal.app_id", "org.portal"}, {"application.id", "org.client"}},
                   "org.node", "org.portal"},
        BundleCase{"ClientIdBeforeNodes", {{"application.id", "org.client"}}, "org.node", "org.client"},
        BundleCase{"NodeIdBeforeBinary", {{"application.process.binary", "bin"}}, "org.node", "org.node"},
        BundleCase{"EmptyValuesSkipped",
                   {{"pipewire.access.portal.app_id", ""}, {"application.id", ""}, {"application.process.binary", "bin"}},
                   "", "bin"},
        BundleCase{"NothingKnown", {}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphTest, RunningInputIsARunningRecorderFedByASource) {
    struct Case {
        const char* name;
        std::string recorderClass;
        NodeState state;
        GlobalID feed;
        bool runsInput;
    };
    // Node 12 stands for a feed that is neither a source nor a sink, so recording it must not
    // count as using a microphone.
    graph.putNode(12, node("Stream/Output/Audio", 0));  // another program's stream
    // Each of the four rows that expect false breaks one condition of the first: the recorder's
    // state, what feeds it (twice) or its class. All the conditions have to hold together.
    const Case cases[] = {
        {"microphone recorder", "Stream/Input/Audio", NodeState::running, kMic, true},
        {"paused recorder", "Stream/Input/Audio", NodeState::idle, kMic, false},
        {"sink monitor recorder", "Stream/Input/Audio", NodeState::running, kSink, false},
        {"recorder of another stream", "Stream/Input/Audio", NodeState::running, 12, false},
        {"not a recorder", "Stream/Output/Audio", NodeState::running, kMic, false},
    };
    // The graph is not cleared between rows. Ids 1, 30 and 31 are put again each time, so every
    // row replaces the recorder and the feed of the one before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client(1);
        graph.putNode(30, node(c.recorderClass, 1, c.state));
        link(31, c.feed, 30);
        EXPECT_EQ(graph.runsInput(1), c.runsInput);
        // Client 2 owns nothing and was never put, so a recorder of client 1 must not be credited
        // to it.
        EXPECT_FALSE(graph.runsInput(2));
    }
}

TEST_F(GraphTest, PlaybackLinksTakeEveryPortOfStreamsPlayingIntoASink) {
    player(1, 20, {"FL", "FR"});
    player(2, 30, {"MONO"});
    // Port 209 is an output at FL like port 201, so the monitor flag is the one thing that keeps
    // it out of the plan; taking it would mix the stream in twice.
    outputPort(209, 20, "FL", true);  // a monitor port is never taken
    // The vectors are compared in order as well as in content. The first argument is the set of
    // excluded client ids, the second the generation up to which clients and nodes count as
    // settled.
    EXPECT_EQ(graph.playbackLinks({}, 0),
              (std::vector<PlannedLink>{{20, 201, kFL}, {20, 202, kFR}, {30, 301, kMono}}));
    // Exclusion goes by client, so both ports of node 20 drop out at once while client 2's stream
    // stays.
    EXPECT_EQ(graph.playbackLinks({1}, 0), (std::vector<PlannedLink>{{30, 301, kMono}}));
}

TEST_F(GraphTest, PlaybackLinksLeaveOutStreamsNotPlayingIntoASink) {
    player(1, 20, {"MONO"});
    // This is the sink link that player() made for node 20. Without it the stream still exists and
    // is running, but plays nowhere.
    graph.remove(2000);
    link(90, 20, kMic);  // feeding the fake microphone is not playback
    EXPECT_TRUE(graph.playbackLinks({}, 0).empty());
}

TEST_F(GraphTest, PlaybackLinksWaitUntilTheStreamsClientIsKnownAndSettled) {
    player(1, 20, {"MONO"});
    // Replaces the client with one whose info is unknown. As it can't be told yet whether the
    // stream should be excluded, it is left out until the info comes.
    graph.putClient(1, ClientEntry{});
    EXPECT_TRUE(graph.playbackLinks({}, 0).empty());
    // The client is now known but carries generation 3, so asking with 2 gives nothing and asking
    // with 3 gives the one mono port: the bound is inclusive.
    graph.putClient(1, ClientEntry{{}, true, 3});
    EXPECT_TRUE(graph.playbackLinks({}, 2).empty());
    EXPECT_EQ(graph.playbackLinks({}, 3).size(), 1u);
    // The id is the stream node's this time. The client's 3 is still within the bound, but the
    // node's own 4 is not, so both have to be settled.
    graph.setGeneration(20, 4);
    EXPECT_TRUE(graph.playbackLinks({}, 3).empty());
}

TEST_F(GraphTest, PlaybackLinksLeaveOutTheRelaysOfPipeWiresOwnModules) {
    player(1, 20, {"FL", "FR"});
    player(2, 30, {"FL", "FR"});
    player(3, 40, {"FL", "FR"});
    // Either property alone marks a relay. What a loopback plays came from somewhere else, so
    // capturing it beside its origin would take the same sound twice.
    setProperty(30, "node.link-group", "loopback-1-12");
    setProperty(40, "node.virtual", "true");
    EXPECT_EQ(graph.playbackLinks({}, 0), (std::vector<PlannedLink>{{20, 201, kFL}, {20, 202, kFR}}));
    // The plain stream guards against an answer that would call every stream a relay.
    EXPECT_FALSE(graph.relays(20));
    EXPECT_TRUE(graph.relays(30));
    EXPECT_TRUE(graph.relays(40));
}

TEST_F(GraphTest, AMadeLinkGoesWhenItsStreamIsExcludedAndWaitsWhenItPlaysElsewhereThanIntoASink) {
    constexpr GlobalID kTap = 60, kOtherSink = 12, kRecorder = 13;
    using Fate = GraphCache::LinkFate;
    struct Case {
        const char* name;
        // Applied to the freshly built graph, after the tap's link exists, as a change would meet
        // a running tap.
        std::function<void()> change;
        std::set<GlobalID> excluded;
        Fate fate;
    };
    // A stream with no link but the tap's is taken to be on its way, so its link is kept. Once it
    // is linked to something that isn't a sink, the fate is elsewhere, unless a sink is among its
    // links too. An excluded client or a relay means removal, but a missing port is looked at
    // before the exclusion: in the last row client 1 is excluded and the answer is still keep,
    // because there is no link left to remove.
    const Case cases[] = {
        {"playing into its sink", [] {}, {}, Fate::keep},
        {"client excluded", [] {}, {1}, Fate::remove},
        {"between two sinks, its ports made anew", [this] { graph.remove(2000); }, {}, Fate::keep},
        {"moved to another sink", [this] { graph.remove(2000); link(91, 20, kOtherSink); }, {}, Fate::keep},
        {"now feeding the microphone", [this] { graph.remove(2000); link(91, 20, kMic); }, {}, Fate::elsewhere},
        // Also what a move looks like to a tap while another recorder holds the stream: the old
        // sink's link is gone before the new one is made.
        {"only recorded by another", [this] { graph.remove(2000); link(91, 20, kRecorder); }, {}, Fate::elsewhere},
        {"moved, recorded by another", [this] { graph.remove(2000); link(91, 20, kRecorder); link(92, 20, kOtherSink); }, {}, Fate::keep},
        {"became a relay", [this] { setProperty(20, "node.link-group", "g"); }, {}, Fate::remove},
        {"its port gone: the server removes the link", [this] { graph.remove(201); }, {1}, Fate::keep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first matters because rows remove links and change properties; SetUp then
        // restores the sink and microphone before the stream is linked to them.
        graph.clear();
        SetUp();
        graph.putNode(kOtherSink, node("Audio/Sink", 0));
        graph.putNode(kRecorder, node("Stream/Input/Audio", 0));
        player(1, 20, {"FL", "FR"});
        link(90, 20, kTap);  // the tap's own link never counts as playing somewhere
        c.change();
        // The question is about one planned link, from port 201 of node 20 into the left input,
        // with the tap's node id given so that its links can be told from the others.
        EXPECT_EQ(graph.fateOf({20, 201, kFL}, c.excluded, kTap), c.fate);
    }
}

// Playback is what a node does. A JACK client through pipewire-jack (node 50 of client 5, no media
// class, ports with no position) or a pw_filter links its own output ports into a sink's ports;
// its ports go to the positions they are linked to. The sink has ports 110 (FL) and 111 (FR); a
// second sink, 12, ports 120 (FL) and 121 (FR).
class OwnLinksTest : public GraphTest {
protected:
    static constexpr GlobalID kOtherSink = 12, kTap = 60;

    // Runs the base set-up first, since the ports put below belong to its sink. After a clear()
    // the table test calls this version too, so the JACK client is rebuilt with the rest.
    void SetUp() override {
        GraphTest::SetUp();
        graph.putNode(kOtherSink, node("Audio/Sink", 0));
        // These are input ports with positions, which is where a JACK port's position comes from:
        // a link into 110 means left and one into 111 means right.
        for (auto [id, sink, channel] : {std::tuple{110u, kSink, "FL"}, {111u, kSink, "FR"}, {120u, kOtherSink, "FL"},
                                        {121u, kOtherSink, "FR"}})
            graph.putPort(id, PortEntry{sink, false, false, true, channel, std::string("playback_") + channel});
        client(5, {{"client.api", "jack"}, {"application.process.binary", "jack_metro"}});
        NodeEntry jack = node("", 5);
        // The helper writes the property even for an empty class, so it is erased to get a node
        // that has no media class at all.
        jack.props.erase("media.class");
        graph.putNode(50, std::move(jack));
        // With an empty channel these ports say nothing about where they belong, so until they are
        // linked there is nothing to plan.
        outputPort(501, 50, "");
        outputPort(502, 50, "");
    }
    void portLink(GlobalID id, GlobalID fromNode, GlobalID fromPort, GlobalID toPort) {
        // The receiving node is looked up from the port, which keeps the two ends consistent. The
        // port must have been put before, or at() throws.
        graph.putLink(id, LinkEntry{fromNode, fromPort, graph.ports().at(toPort).node, toPort});
    }
};

TEST_F(OwnLinksTest, ANodeWithoutAClassIsTakenAtThePositionsItsPortsAreLinkedTo) {
    // The input used when a position is unknown, asked for in the same way as for any channel name
    // so that the test doesn't fix which input it is.
    const std::uint8_t kAuxMiddle = captureInputFor("");
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<PlannedLink> planned;
    };
    // A port is planned once for each distinct position it reaches. Port 501 linked to 110 and 111
    // gives two entries, left and right, while port 502 linked to 111 and 121, the right side of
    // two different sinks, gives one. Links to anything but a sink add nothing, and a node that is
    // itself fed by a sink is left out whole, as its sound is already in the plan through the
    // streams played there.
    const Case cases[] = {
        {"linked nowhere", [] {}, {}},
        {"one port to both sides", [this] { portLink(80, 50, 501, 110), portLink(81, 50, 501, 111); },
         {{50, 501, kFL}, {50, 501, kFR}}},
        {"a port a side, the second twice to one side",
         [this] { portLink(80, 50, 501, 110), portLink(81, 50, 502, 111), portLink(82, 50, 502, 121); },
         {{50, 501, kFL}, {50, 502, kFR}}},
        {"one port into a sink, one into a recorder only",
         [this] {
             graph.putNode(13, node("Stream/Input/Audio", 0));
             portLink(80, 50, 501, 110);
             // Port 502 is linked, but to a recorder, so it is not playback; port 501 of the same
             // node still is. The decision is made port by port.
             graph.putLink(81, LinkEntry{50, 502, 13, 0});
         },
         {{50, 501, kFL}}},
        {"fed by a sink's monitor: a relay of what others played there",
         [this] { portLink(80, 50, 501, 120), graph.putLink(81, LinkEntry{kSink, 0, 50, 0}); }, {}},
        {"a pw_filter stream with ports of no position",
         [this] {
             // Even with a stream's class, a port without a position takes the one it is linked
             // to, here 111 and so the right input.
             setProperty(50, "media.class", "Stream/Output/Audio");
             portLink(80, 50, 501, 111);
         },
         {{50, 501, kFR}}},
        {"a stream's own positions stand",
         [this] {
             // Node 20 is put after node 50 and still comes first in the expected plan, which
             // shows that the order goes by id and not by arrival. Its link into the sink names no
             // ports, so its positions can come from nowhere but its own channels.
             player(2, 20, {"FL", "FR"});
             portLink(80, 50, 501, 111);
         },
         {{20, 201, kFL}, {20, 202, kFR}, {50, 501, kFR}}},
        {"a sink port of no known position", [this] {
             // When neither end knows a position, the port is still captured, through the input
             // for unknown positions, instead of being lost.
             graph.putPort(112, PortEntry{kSink, false, false, true, "", "playback_x"});
             portLink(80, 50, 501, 112);
         },
         {{50, 501, kAuxMiddle}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        graph.clear();
        SetUp();
        c.change();
        EXPECT_EQ(graph.playbackLinks({}, 0), c.planned);
    }
}

// What the downmix's bound counts: the distinct positions each input carries. A stream's top
// channels share the left catch-all; a JACK port at FL is the same position as a stream's FL.
TEST_F(OwnLinksTest, EachInputCountsTheDistinctPositionsItCarries) {
    // FL arrives three times, from nodes 20 and 30 and from the JACK port linked to 110, and
    // counts once. TFL and TRL are two positions that share one input, so that input counts 2.
    player(2, 20, {"FL", "FR", "TFL", "TRL"});
    player(3, 30, {"FL", "FR"});
    portLink(80, 50, 501, 110);
    const std::vector<PlannedLink> plan = graph.playbackLinks({}, 0);
    // Left uninitialised on purpose of the check below: countPositions has to write every element,
    // zeros included, since each one is compared.
    std::uint8_t positions[kCaptureInputCount];
    graph.countPositions(plan, positions);
    std::uint8_t expected[kCaptureInputCount] = {};
    expected[kFL] = 1, expected[kFR] = 1, expected[captureInputFor("TFL")] = 2;
    for (std::size_t i = 0; i < kCaptureInputCount; ++i) EXPECT_EQ(positions[i], expected[i]) << kCaptureInputs[i].port;
}

TEST_F(OwnLinksTest, AJackClientIsExcludedByItsBundleLikeAnyOther) {
    portLink(80, 50, 501, 110);
    // The client has neither a portal ID nor an application.id, so its binary's name is the bundle
    // by which it can be found and excluded.
    EXPECT_EQ(graph.bundleOf(5), "jack_metro");
    EXPECT_TRUE(graph.playbackLinks({5}, 0).empty());
    // Port 501 still plays at FL, so it is the exclusion of client 5 that decides here and not a
    // change of position.
    EXPECT_EQ(graph.fateOf({50, 501, kFL}, {5}, kTap), GraphCache::LinkFate::remove);
}

TEST_F(OwnLinksTest, AMadeLinkGoesWhenItsPortNoLongerPlaysAtThatPosition) {
    using Fate = GraphCache::LinkFate;
    portLink(80, 50, 501, 110);
    portLink(81, 50, 501, 111);
    // The tap's own link from the same port must not count as a place where it plays; otherwise
    // the removals below would go unnoticed.
    graph.putLink(90, LinkEntry{50, 501, kTap, 0});
    EXPECT_EQ(graph.fateOf({50, 501, kFL}, {}, kTap), Fate::keep);
    // Port 501 now reaches the right side alone. Its left link has to go while the right one,
    // upheld by link 81, stays.
    graph.remove(80);
    EXPECT_EQ(graph.fateOf({50, 501, kFL}, {}, kTap), Fate::remove) << "nothing renegotiates its ports";
    EXPECT_EQ(graph.fateOf({50, 501, kFR}, {}, kTap), Fate::keep);
    // A sink now feeds the node, which makes it a relay. The link is removed although port 501 is
    // still linked to the right side.
    graph.putLink(82, LinkEntry{kOtherSink, 0, 50, 0});
    EXPECT_EQ(graph.fateOf({50, 501, kFR}, {}, kTap), Fate::remove) << "now a relay of a sink's monitor";
    graph.remove(82);
    // With a stream's class, losing the last sink link gives elsewhere where a node without a
    // class got remove. The tap can then wait for the stream to come back instead of giving its
    // link up.
    setProperty(50, "media.class", "Stream/Output/Audio");
    graph.remove(81);
    EXPECT_EQ(graph.fateOf({50, 501, kFR}, {}, kTap), Fate::elsewhere) << "a stream's ports may be renegotiated";
}

TEST_F(OwnLinksTest, ANodeWithoutAClassPlaysWhereItLinksItself) {
    graph.putDefaultSink("default.audio.sink", "speakers");
    setProperty(kSink, "node.name", "speakers");
    // The default sink is number 10, but the node is linked to port 120 of sink 12. For a stream
    // this would mean it hasn't arrived yet; here the node's own choice is the answer.
    portLink(80, 50, 501, 120);
    EXPECT_TRUE(graph.playsWhereAsked(50)) << "no session manager places it";
}

// Where the session manager was asked to put a stream, and whether it is there yet. The stream
// plays into kSink ("speakers", serial 5010); "headset" (serial 5012) is the other sink.
TEST_F(GraphTest, AStreamPlaysWhereAskedOnceLinkedToItsTargetElseToTheDefaultSink) {
    // The sink's id is 12 and its serial 5012. They differ so that a target given by one can't be
    // matched by mistake through the other.
    constexpr GlobalID kHeadset = 12;
    struct Case {
        const char* name;
        std::function<void()> change;
        // True also where there is nothing to wait for: no wish known, a wish that matches no
        // node, or no stream any more.
        bool there;
    };
    // A wish in the metadata goes before the stream's own target.object, then comes the user's
    // configured default, and last the default in effect. An entry that leads nowhere is passed
    // over: a target of -1 means none, so the default decides, and a configured default naming no
    // present sink gives way to the one in effect. target.object is matched by name or serial and
    // target.node by id, so "5012" and "12" both mean the headset, while "12x" means nothing.
    const Case cases[] = {
        {"nothing asked", [] {}, true},
        {"default is where it plays", [this] { graph.putDefaultSink("default.audio.sink", "speakers"); }, true},
        {"default moved on", [this] { graph.putDefaultSink("default.audio.sink", "headset"); }, false},
        {"the user's default first", [this] {
             graph.putDefaultSink("default.audio.sink", "speakers");
             graph.putDefaultSink("default.configured.audio.sink", "headset");
         }, false},
        {"the user's default gone: the one in effect", [this] {
             graph.putDefaultSink("default.audio.sink", "speakers");
             graph.putDefaultSink("default.configured.audio.sink", "unplugged");
         }, true},
        {"target by name", [this] { graph.putStreamTarget(20, "target.object", "headset"); }, false},
        {"target by serial", [this] { graph.putStreamTarget(20, "target.object", "5012"); }, false},
        {"target by id", [this] { graph.putStreamTarget(20, "target.node", "12"); }, false},
        {"target reached", [this] {
             graph.putStreamTarget(20, "target.object", "headset");
             graph.remove(2000);
             link(2001, 20, kHeadset);
         }, true},
        {"between sinks", [this] { graph.putStreamTarget(20, "target.object", "headset"); graph.remove(2000); }, false},
        {"target beats the default", [this] {
             graph.putDefaultSink("default.audio.sink", "headset");
             graph.putStreamTarget(20, "target.object", "speakers");
         }, true},
        {"its own target.object beats the default", [this] {
             setProperty(20, "target.object", "speakers");
             graph.putDefaultSink("default.audio.sink", "headset");
         }, true},
        {"the metadata beats its own target", [this] {
             setProperty(20, "target.object", "speakers");
             graph.putStreamTarget(20, "target.object", "headset");
         }, false},
        {"no target (-1): the default", [this] {
             graph.putStreamTarget(20, "target.object", "-1");
             graph.putDefaultSink("default.audio.sink", "headset");
         }, false},
        {"target forgotten", [this] {
             graph.putStreamTarget(20, "target.object", "headset");
             graph.putStreamTarget(20, "target.object", std::nullopt);
         }, true},
        {"target unknown: nothing to wait for", [this] { graph.putStreamTarget(20, "target.object", "nosuch"); }, true},
        {"target by id that is no number", [this] { graph.putStreamTarget(20, "target.node", "12x"); }, true},
        {"stream gone", [this] { graph.putStreamTarget(20, "target.object", "headset"); graph.remove(20); }, true},
    };
    // The names and serials are put on the nodes anew in each row, as clear() drops them along
    // with the nodes and, with them, the defaults and targets of the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        graph.clear();
        SetUp();
        setProperty(kSink, "node.name", "speakers");
        setProperty(kSink, "object.serial", "5010");
        graph.putNode(kHeadset, node("Audio/Sink", 0));
        setProperty(kHeadset, "node.name", "headset");
        setProperty(kHeadset, "object.serial", "5012");
        player(1, 20, {"FL", "FR"});
        // By now the stream is linked to the speakers, so a row that changes nothing but the
        // metadata asks whether that link already satisfies the wish.
        c.change();
        EXPECT_EQ(graph.playsWhereAsked(20), c.there);
    }
}

TEST_F(GraphTest, MetadataChangesAreToldFromRepeats) {
    // The result tells whether anything changed. No node 20 exists in this test, so a target is
    // stored even when it arrives before its stream.
    EXPECT_TRUE(graph.putStreamTarget(20, "target.object", "headset"));
    EXPECT_FALSE(graph.putStreamTarget(20, "target.object", "headset"));
    // The two target keys are held apart, so setting the second is a change although the stream
    // already has a target.
    EXPECT_TRUE(graph.putStreamTarget(20, "target.node", "12"));
    // An absent value forgets the key. Doing so again changes nothing, which is why the next call
    // gives false.
    EXPECT_TRUE(graph.putStreamTarget(20, "target.object", std::nullopt));
    EXPECT_FALSE(graph.putStreamTarget(20, "target.object", std::nullopt));
    EXPECT_FALSE(graph.putStreamTarget(0, "target.object", "headset")) << "no stream";
    EXPECT_TRUE(graph.putDefaultSink("default.audio.sink", "speakers"));
    EXPECT_FALSE(graph.putDefaultSink("default.audio.sink", "speakers"));
    EXPECT_TRUE(graph.putDefaultSink("default.configured.audio.sink", "speakers")) << "a key of its own";
    EXPECT_TRUE(graph.putDefaultSink("default.audio.sink", std::nullopt));
}

TEST_F(GraphTest, InputPortIsFoundByNodeAndName) {
    graph.putPort(50, PortEntry{40, false, false, true, "FL", "input_FL"});
    graph.putPort(51, PortEntry{41, false, false, true, "FL", "input_FL"});
    EXPECT_EQ(graph.inputPort(40, "input_FL"), 50u);
    // A name is unique within its node at best, so both ports called input_FL have to be told
    // apart by node. The answer for no match is 0.
    EXPECT_EQ(graph.inputPort(41, "input_FL"), 51u);
    EXPECT_EQ(graph.inputPort(40, "input_FR"), 0u);
}

// The mixing node's ports are found by side and position, whatever the server names them; a
// control port of the same position does not count.
TEST_F(GraphTest, ChannelPortIsFoundBySideAndPosition) {
    // The control port has the lowest id and is put first, so a search that overlooked the audio
    // flag would return 60 here instead of 61.
    graph.putPort(60, PortEntry{40, false, false, false, "FL", "control_FL"});
    graph.putPort(61, PortEntry{40, false, false, true, "FL", "playback_FL"});
    graph.putPort(62, PortEntry{40, true, true, true, "FL", "monitor_FL"});
    graph.putPort(63, PortEntry{41, false, false, true, "FL", "input_FL"});
    EXPECT_EQ(graph.channelPort(40, false, "FL"), 61u);
    // Unlike in the playback plan, a monitor port counts here: it is the output side of a node
    // that takes sound in.
    EXPECT_EQ(graph.channelPort(40, true, "FL"), 62u);
    EXPECT_EQ(graph.channelPort(41, false, "FL"), 63u);
    EXPECT_EQ(graph.channelPort(40, false, "FR"), 0u);
    // Node 42 was never put; an unknown node gives 0 just like a position that a known node lacks.
    EXPECT_EQ(graph.channelPort(42, true, "FL"), 0u);
}

// The answers follow every put and remove: an object replaced with another owner or class, one
// removed, ids given out again, objects put before what they belong to, the whole graph cleared.
TEST_F(GraphTest, AnswersFollowEveryChangeOfTheGraph) {
    constexpr GlobalID kTap = 60;
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string bundle1, bundle2;  // bundleOf(1), bundleOf(2)
        bool runs1, runs2;             // runsInput(1), runsInput(2)
        std::vector<PlannedLink> plan;
        GraphCache::LinkFate fate;     // of the tap's link from port 201
        GlobalID recorderInput;        // inputPort(30, "input_MONO")
    };
    constexpr auto keep = GraphCache::LinkFate::keep, elsewhere = GraphCache::LinkFate::elsewhere;
    const std::vector<PlannedLink> stereo{{20, 201, kFL}, {20, 202, kFR}};
    // Takes the owner and the application ID apart from each other, so a row can hand the stream
    // to another client and see the bundle move with it.
    auto streamOf = [](GlobalID clientId, const std::string& applicationId) {
        NodeEntry entry = node("Stream/Output/Audio", clientId);
        if (!applicationId.empty()) entry.props["application.id"] = applicationId;
        return entry;
    };
    // Takes the links away before the ports and the node, and frees all five ids for the rows that
    // give them out again.
    auto removeStream = [this] {
        for (GlobalID id : {90, 2000, 201, 202, 20}) graph.remove(id);
    };
    // The plan and the fate are separate answers. When client 1's info is lost or its generation
    // rises to 1, nothing new is planned, yet a link already made is kept. When the stream goes,
    // client 1's bundle falls back from "org.one" to its binary, "one". Where port 201 is gone or
    // belongs to another node, the fate is keep, as there is nothing left to remove.
    const Case cases[] = {
        {"as built", [] {}, "org.one", "two", true, false, stereo, keep, 301},
        {"stream replaced with client 2's", [&] { graph.putNode(20, streamOf(2, "org.one")); },
         "one", "org.one", true, false, stereo, keep, 301},
        {"stream replaced with a recorder",
         [&] { graph.putNode(20, node("Stream/Input/Audio", 1)); },
         "one", "two", true, false, {}, keep, 301},
        {"client 1 given an application.id",
         [&] { client(1, {{"application.id", "org.client"}, {"application.process.binary", "one"}}); },
         "org.client", "two", true, false, stereo, keep, 301},
        {"client 1's info not known any more", [&] { graph.putClient(1, ClientEntry{}); },
         "", "two", true, false, {}, keep, 301},
        {"client 1 made known by a later process list", [&] { graph.setGeneration(1, 1); },
         "org.one", "two", true, false, {}, keep, 301},
        {"recorder replaced with client 2's", [&] { graph.putNode(30, node("Stream/Input/Audio", 2)); },
         "org.one", "two", false, true, stereo, keep, 301},
        {"recorder's feed removed", [&] { graph.remove(3000); }, "org.one", "two", false, false, stereo, keep, 301},
        {"recorder's input port removed", [&] { graph.remove(301); },
         "org.one", "two", true, false, stereo, keep, 0},
        {"recorder's input port given to the stream",
         [&] { graph.putPort(301, PortEntry{20, false, false, true, "MONO", "input_MONO"}); },
         "org.one", "two", true, false, stereo, keep, 0},
        {"a port removed", [&] { graph.remove(202); }, "org.one", "two", true, false, {{20, 201, kFL}}, keep, 301},
        {"a port given to the recorder",
         [&] { graph.putPort(202, PortEntry{30, true, false, true, "FR", "output_FR"}); },
         "org.one", "two", true, false, {{20, 201, kFL}}, keep, 301},
        {"link into the sink removed", [&] { graph.remove(2000); }, "org.one", "two", true, false, {}, keep, 301},
        {"link into the sink now into the microphone", [&] { link(2000, 20, kMic); },
         "org.one", "two", true, false, {}, elsewhere, 301},
        {"stream removed", removeStream, "one", "two", true, false, {}, keep, 301},
        {"client 1 removed", [&] { graph.remove(1); }, "", "two", true, false, {}, keep, 301},
        {"sink and microphone removed before their links",
         [&] {
             // The links stay behind and lead to nodes that no longer exist. An unknown node is
             // neither a sink nor a source: the stream counts as linked elsewhere and the recorder
             // as fed by no microphone.
             graph.remove(kSink);
             graph.remove(kMic);
         },
         "org.one", "two", false, false, {}, elsewhere, 301},
        {"stream's ids given to a mono stream of client 2",
         [&] {
             // Port 201 comes back as MONO under client 2, so the plan must show the mono input
             // and the new owner's bundle. Anything remembered from the first use of these ids
             // would show up as FL or as client 1's.
             removeStream();
             graph.putNode(20, streamOf(2, "org.two"));
             outputPort(201, 20, "MONO");
             link(2000, 20, kSink);
         },
         "one", "org.two", true, false, {{20, 201, kMono}}, keep, 301},
        {"stream's ids given to other kinds",
         [&] {
             // Each id returns as a different kind: 20 was a node and is now a link, 2000 was a
             // link and is now a node, and 201 was an output and is now an input. The recorder
             // then has two ports of the same name, 201 and 301, and the lower id is the one
             // found.
             removeStream();
             link(20, kMic, 30);
             graph.putNode(2000, streamOf(1, "org.other"));
             graph.putPort(201, PortEntry{30, false, false, true, "MONO", "input_MONO"});
         },
         "org.other", "two", true, false, {}, keep, 201},
        {"stream node put anew after its ports and links",
         [&] {
             // Removing the node does not take its ports and links along, so putting it back is
             // enough to get the full stereo plan again.
             graph.remove(20);
             graph.putNode(20, streamOf(1, "org.one"));
         },
         "org.one", "two", true, false, stereo, keep, 301},
        {"cleared", [&] { graph.clear(); }, "", "", false, false, {}, keep, 0},
        {"cleared, then the clients alone again",
         [&] {
             // The clients return without their nodes. Their binaries are the one source of a
             // bundle left, and a recorder or stream from before the clear must not reappear.
             graph.clear();
             client(1, {{"application.process.binary", "one"}});
             client(2, {{"application.process.binary", "two"}});
         },
         "one", "two", false, false, {}, keep, 0},
    };
    // Every row gets the same complete graph and then one change, and all seven answers are
    // checked, including those that the change should leave alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        graph.clear();
        SetUp();
        client(1, {{"application.process.binary", "one"}});
        client(2, {{"application.process.binary", "two"}});
        // Client 1: a stereo stream into the sink and the tap, a recorder of the microphone.
        graph.putNode(20, streamOf(1, "org.one"));
        outputPort(201, 20, "FL");
        outputPort(202, 20, "FR");
        link(2000, 20, kSink);
        // The tap's link is part of the starting graph, so the rows show that it neither counts as
        // playback nor makes the stream look linked elsewhere.
        link(90, 20, kTap);
        graph.putNode(30, node("Stream/Input/Audio", 1));
        graph.putPort(301, PortEntry{30, false, false, true, "MONO", "input_MONO"});
        link(3000, kMic, 30);
        c.change();
        EXPECT_EQ(graph.bundleOf(1), c.bundle1);
        EXPECT_EQ(graph.bundleOf(2), c.bundle2);
        EXPECT_EQ(graph.runsInput(1), c.runs1);
        EXPECT_EQ(graph.runsInput(2), c.runs2);
        EXPECT_EQ(graph.playbackLinks({}, 0), c.plan);
        EXPECT_EQ(graph.fateOf({20, 201, kFL}, {}, kTap), c.fate);
        EXPECT_EQ(graph.inputPort(30, "input_MONO"), c.recorderInput);
    }
}

TEST_F(GraphTest, ClientOfFollowsTheNodesClientId) {
    NodeEntry foreign = node("Stream/Output/Audio", 0);
    // A client.id that isn't a usable id counts as no owner. Read carelessly, -3 would wrap to a
    // huge unsigned id.
    foreign.props["client.id"] = "-3";
    graph.putNode(20, foreign);
    EXPECT_EQ(graph.clientOf(20), 0u);
    // Putting the node again with another owner moves it at once, first to client 1 and then to
    // client 2. Neither client was ever put, so the answer comes from the node's property alone.
    graph.putNode(20, node("Stream/Output/Audio", 1));
    EXPECT_EQ(graph.clientOf(20), 1u);
    graph.putNode(20, node("Stream/Output/Audio", 2));
    EXPECT_EQ(graph.clientOf(20), 2u);
    graph.remove(20);
    // 0 stands for both a node that is gone and, as with the sink below, one that has no
    // client.id.
    EXPECT_EQ(graph.clientOf(20), 0u);
    EXPECT_EQ(graph.clientOf(kSink), 0u);
}

}  // namespace
}  // namespace vesko::platform
