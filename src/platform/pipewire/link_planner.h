#pragma once
// What a tap does about the streams of the graph: one record per playback stream with its phase,
// and one function from (the graph, those records, the links the tap holds, now) to the actions
// that keep the capture fed: links to make and to remove, a recalculation of the graph, streams to
// watch for stalls, and when to look again. PipeWireTap carries the actions out. Plain data.
//
// A stream's ports are final once the session manager has linked every one of them to a sink: it
// configures them before it links them, and makes them anew (for another sink's layout) only after
// unlinking them. Linking them then takes the stream from its first sound and never while the
// server renegotiates them. Ports not all linked to a sink (a client that links them itself) are
// taken once they have stayed as they are for kSettle. A stream is never taken before the
// exclusion lists account for its client (GraphCache::playbackLinks).
//
// Thread contract: the PipeWire thread only.
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/pipewire/capture_mix.h"
#include "platform/pipewire/graph_cache.h"

namespace vesko::platform {

// What the server's version changes in how streams are treated; chosen once, when it answers.
struct ServerQuirks {
    // PipeWire 1.x negotiates a link left on a stream through a move again on the stream's old
    // ports; the stream refuses and is left in error for good. So the tap lets go of a stream at
    // the move request. PipeWire 0.3.65 crashes when a link goes while its stream renegotiates
    // (the server frees the link with work for it still queued on its data thread): links stay.
    // WirePlumber 0.5 keeps the metadata itself and hears of a request first, so in quick runs of
    // moves the removal now and then comes too late (the known limit in the README).
    bool releaseOnMoveRequest = false;
    // PipeWire 1.x never prepares a link made while one of its nodes passed through the error
    // state: it stays in "init" for good. Such a link is made again.
    bool remakeUnpreparedLinks = false;
    // PipeWire 1.x leaves a stream labelled "error" while it plays on, and prepares no new link to
    // it until it works out the graph again: the tap asks it to.
    bool recalculateForErrors = false;
    // PipeWire 1.4 can stop scheduling a stream whose sink went away under the tap's links: a
    // stream linked again after a move is watched for stalls (stall_watch.h).
    bool watchRejoined = false;

    static ServerQuirks forMajor(int major);
    bool operator==(const ServerQuirks&) const = default;
};

class LinkPlanner {
public:
    using Clock = std::chrono::steady_clock;
    // Ports not all linked to a sink are taken after staying unchanged this long; a stream that
    // has played elsewhere than into a sink this long loses its link.
    static constexpr auto kSettle = std::chrono::milliseconds(250);
    // How long a stream asked to move stays off the capture at most when it does not arrive: the
    // session manager moves it within a few hundred milliseconds, or not at all.
    static constexpr auto kMoveHold = std::chrono::seconds(2);
    // How long a link may stay in "init" while both its nodes run (remakeUnpreparedLinks). A link
    // that is merely slow leaves it within milliseconds.
    static constexpr auto kUnprepared = std::chrono::milliseconds(500);
    // How long a stream stays in error before the graph is worked out again; then again 2, 4, 8,
    // 16 and every 32 s while it stays there.
    static constexpr auto kErrorGrace = std::chrono::milliseconds(300);
    static constexpr auto kRecalculateAgain = std::chrono::seconds(2);

    enum class Phase {
        seen,      // playing into a sink, its ports not final yet
        linkable,  // its ports final: to be linked
        linked,    // the tap holds a link on it
        moving,    // asked to move elsewhere: off the capture until it plays there
        error,     // in the error state
    };
    struct StreamRecord {
        Phase phase = Phase::seen;
        std::vector<GlobalID> ports;  // its planned output ports as last seen
        Clock::time_point portsSince;
        bool rejoining = false;  // came back with new ports or from a move, not linked again yet
        std::optional<Clock::time_point> moveUntil;  // while moving
        bool arrived = false;                        // while moving: plays where it was asked to
        std::optional<Clock::time_point> errorNext;  // while in error: when to recalculate
        int recalculations = 0;
    };

    // A link the tap holds, as the server last told of it.
    struct LinkStatus {
        bool failed = false;  // refused or dropped: to be made again
        bool init = true;     // still in "init"
    };
    // What the tap holds now: its mixing and capture nodes (0 while not there), and whether
    // their ports are all there (no link is planned before).
    struct Holdings {
        GlobalID mix = 0;
        GlobalID node = 0;
        bool portsReady = false;
        std::map<PlannedLink, LinkStatus> links;     // stream -> mix
        std::map<std::uint8_t, LinkStatus> feeds;    // mix -> node, by capture input
        Clock::time_point holdEnd;                   // no links are made before
    };
    struct Actions {
        std::vector<PlannedLink> unlink;
        std::vector<PlannedLink> link;
        std::vector<std::uint8_t> unfeed;  // capture inputs whose feed goes
        std::vector<std::uint8_t> feed;    // capture inputs to feed
        bool recalculate = false;
        std::optional<Clock::time_point> wakeAt;
    };

    explicit LinkPlanner(ServerQuirks quirks = {}) : quirks_(quirks) {}
    void setQuirks(ServerQuirks quirks) { quirks_ = quirks; }
    const ServerQuirks& quirks() const { return quirks_; }

    Actions plan(const GraphCache& graph, const std::set<GlobalID>& excludedClients, std::uint64_t settledGeneration,
                 const Holdings& held, Clock::time_point now);
    // The tap made `link` as planned: true when its stream is to be watched for stalls now.
    bool linked(const PlannedLink& link);

    // Stream links of the tap's went away, with these output ports: whether no link is made for a
    // moment. A link that went with its port, or while the server moves or renegotiates its stream
    // (its port linked to no sink any more), waits for nothing: its stream is taken again once its
    // ports are final. One taken from a stream that plays on as it did (another client removed it)
    // is held off. Asked once the graph has been read, since a port's removal comes after its links'.
    static bool holdsOffForVanished(const GraphCache& graph, const std::vector<GlobalID>& ports);

    // The session manager was asked to move `stream` (0: every stream the tap knows of or holds).
    void moveRequested(const GraphCache& graph, GlobalID stream, const Holdings& held, Clock::time_point now);
    // Object `id` is gone: a stream's record, and what the planner kept of links ending at it.
    void removed(GlobalID id);
    // The server is gone: its ids will mean other objects.
    void clear();

    const std::map<GlobalID, StreamRecord>& streams() const { return streams_; }

private:
    struct LinkTimes {
        std::optional<Clock::time_point> unpreparedSince;
        std::optional<Clock::time_point> elsewhereSince;
    };
    bool unprepared(LinkTimes& times, const LinkStatus& status, NodeState output, NodeState input,
                    Clock::time_point now, Actions& actions) const;
    void recalculateForErrors(const GraphCache& graph, bool canRecalculate, Clock::time_point now, Actions& actions);

    ServerQuirks quirks_;
    std::map<GlobalID, StreamRecord> streams_;  // streams seen playing into a sink, until they go
    std::map<PlannedLink, LinkTimes> linkTimes_;
    std::map<std::uint8_t, LinkTimes> feedTimes_;
};

}  // namespace vesko::platform
