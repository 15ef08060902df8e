#pragma once
// The PipeWire side of a system capture: the capture node, the mixing node in the server that
// feeds it (see mix_node.h), and the links that feed the mixing node every playback stream of every
// client not excluded, kept current as streams come and go. A link of the tap's that someone else
// removes is made again; a stream's link is removed by the tap when its stream is excluded or has
// played elsewhere than into a sink for a while, never while the server renegotiates the stream's
// ports (see GraphCache::fateOf), and, on PipeWire 1.x, as soon as the tap hears that the session
// manager is asked to move the stream (see moving_). The mixing node feeds the capture node on one
// link per position some stream uses. On PipeWire 1.x a stream linked again after a move is watched
// for a few seconds, and suspended when the capture stalls meanwhile (see stall_watch.h).
//
// When the server goes away the nodes and links go with it; when a server is back, new nodes carry
// on the same delivery (its timeline, its ring) and are linked with the exclusions last given. So
// do new nodes when another client destroys ours.
//
// Thread contract: everything here runs on the PipeWire thread (created and destroyed through
// PipeWireSession::runOnLoop).
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/pipewire/capture_node.h"
#include "platform/pipewire/graph_cache.h"
#include "platform/pipewire/mix_node.h"
#include "platform/pipewire/pipewire_session.h"
#include "platform/pipewire/stall_watch.h"

struct pw_proxy;
struct spa_source;

namespace vesko::platform {

class PipeWireTap final : public GraphObserver {
public:
    // Delivers to `delivery` from the first cycle on.
    PipeWireTap(PipeWireSession& session, const std::string& description, std::set<GlobalID> excludedClients,
                std::shared_ptr<CycleSink> delivery);
    ~PipeWireTap() override;
    PipeWireTap(const PipeWireTap&) = delete;
    PipeWireTap& operator=(const PipeWireTap&) = delete;

    // Relinks: streams of newly excluded clients leave the tap, the others' join it.
    void setExcludedClients(std::set<GlobalID> excludedClients);

    // 0, or the negative errno of the call that failed to make the tap's timers or a node;
    // failedStep() says which step that was.
    int status() const {
        if (timerStatus_ != 0) return timerStatus_;
        if (node_ && node_->status() != 0) return node_->status();
        return mix_ ? mix_->status() : 0;
    }
    const char* failedStep() const {
        if (timerStatus_ != 0) return "add loop timer";
        if (node_ && node_->status() != 0) return node_->failedStep();
        return "create mix node";
    }
    // No cycle is handed over any more once it returns.
    void stopDelivery();

    void graphChanged() override;
    void globalRemoved(GlobalID id) override;
    void serverLost() override;
    void serverBack() override;
    void moveRequested(GlobalID stream) override;

private:
    using Clock = std::chrono::steady_clock;
    struct Made;  // a link the tap asked for: its proxy, and its global once bound
    using Links = std::map<PlannedLink, std::unique_ptr<Made>>;
    void unlink(Links::iterator it);
    // No links are made for a moment after one of the tap's vanished or failed: the server may be taking
    // its port away too, and the port's own removal must be seen before linking it again.
    void holdOff();
    void makeNode();
    void makeMix();
    // Asks the server for a link; null when it refuses at once.
    std::unique_ptr<Made> makeLink(GlobalID outputNode, GlobalID outputPort, GlobalID inputNode, GlobalID inputPort);
    // Has the server work out its graph again when a stream the tap linked has stayed in the
    // error state a while (PipeWire 1.x), and arms the timer for one that may yet have to.
    void recalculateForErrored(Clock::time_point now);
    // Whether `made` has stayed in "init" too long while both its nodes run (PipeWire 1.x): it is
    // then made again. Arms the timer for one that may yet be.
    bool unprepared(Made& made, GlobalID outputNode, GlobalID inputNode, Clock::time_point now);
    // Forgets the links of `links` that end at `id`, or are `id`; true when one was the tap's own.
    static bool forget(Links& links, GlobalID id);

    // The planned links of streams whose output ports have stayed as they are for a while; arms
    // the timer for those still settling.
    std::vector<PlannedLink> settled(const std::vector<PlannedLink>& planned);
    // Arms the timer for `when`, unless it is armed for earlier.
    void wakeAt(Clock::time_point when);
    // PipeWire thread, on stallTimer_ (every 100 ms while a stream is watched): suspends the
    // watched streams when the capture has stalled.
    void checkStalls();

    PipeWireSession& session_;
    const std::string description_;
    std::set<GlobalID> excluded_;
    std::shared_ptr<CycleSink> delivery_;  // null once delivery stopped
    std::unique_ptr<CaptureNode> node_;          // null while no server is there
    bool nodeGone_ = false;                      // the server removed node_: make a new one
    GlobalID nodeGlobal_ = 0;  // node_'s id as last known: the filter forgets it once removed
    std::unique_ptr<MixNode> mix_;               // null while no server is there
    Clock::time_point mixRetryAt_;  // a refused mixing node is not asked for again before
    Clock::duration mixRetryDelay_ = std::chrono::milliseconds(150);
    Links links_;  // the stream links this tap made into mix_, by what they carry
    Links feeds_;  // mix_'s monitor links into node_, by position
    spa_source* timer_ = nullptr;
    int timerStatus_ = 0;  // the negative errno when a timer could not be added
    Clock::time_point holdEnd_;  // no links are made before
    Clock::time_point armedAt_;  // what the timer is armed for
    // Per stream: its output ports as last seen, and since when. A stream that moves to a sink of
    // another layout has its ports made anew and negotiated; a link made to them before that is
    // done can leave the stream in an error state.
    struct PortSet {
        std::vector<GlobalID> ports;
        Clock::time_point since;
    };
    std::map<GlobalID, PortSet> portSets_;
    // Streams seen playing into a sink (until their global goes), and those of them that came back
    // with new ports or from a move and are not linked again yet: once they are, stalls_ watches
    // them (PipeWire 1.x).
    std::set<GlobalID> played_;
    std::set<GlobalID> rejoining_;
    StallWatch stalls_;
    // Streams of played_ in the error state: when the graph is to be worked out again for them,
    // and how often it was during this spell.
    struct Errored {
        Clock::time_point next;
        int recalculations = 0;
    };
    std::map<GlobalID, Errored> errored_;
    spa_source* stallTimer_ = nullptr;
    // Streams the session manager was asked to move elsewhere (PipeWire 1.x). The tap removes its
    // links to them at the request, and links them again once they play where they were asked to
    // and have stayed there a moment, or when the move does not come. A link left on a stream
    // through such a move is negotiated again on the stream's old ports; the stream refuses, and
    // PipeWire 1.4 turns the refusal into an error state the application's stream never leaves.
    // WirePlumber 0.5 keeps the metadata itself and hears of the request first, so in quick runs of
    // moves the removal now and then comes too late (a known limit, docs/pipewire.md).
    struct Move {
        Clock::time_point until;
        bool arrived = false;
    };
    std::map<GlobalID, Move> moving_;
};

}  // namespace vesko::platform
