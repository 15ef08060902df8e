#pragma once
// The PipeWire side of a system capture: the capture node, the mixing node in the server that
// feeds it (see mix_node.h), and the links that feed the mixing node every playback stream of every
// client not excluded, kept current as streams come and go. What to link and unlink, and when, is
// the planner's (link_planner.h); the tap carries its actions out and tells it what the server
// did. A link of the tap's that someone else removes is made again. The mixing node feeds the
// capture node on one link per position some stream uses. On PipeWire 1.x a stream linked again
// after a move is watched for a few seconds, and suspended when the capture stalls meanwhile (see
// stall_watch.h).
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
#include "platform/pipewire/link_planner.h"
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
    // No links are made for a moment after one of the tap's vanished or failed: the server may be taking
    // its port away too, and the port's own removal must be seen before linking it again.
    void holdOff();
    // Holds off when the planner says the stream links that vanished since the last pass call for it.
    void holdOffForVanished();
    void makeNode();
    void makeMix();
    // Asks the server for a link; null when it refuses at once.
    std::unique_ptr<Made> makeLink(GlobalID outputNode, GlobalID outputPort, GlobalID inputNode, GlobalID inputPort);
    // Forgets the links of `links` that end at `id`, or are `id`; true when one was the tap's own.
    static bool forget(Links& links, GlobalID id);
    // The links and feeds the tap holds, as the planner reads them.
    LinkPlanner::Holdings holdings(GlobalID mix, GlobalID node, bool portsReady) const;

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
    std::vector<GlobalID> vanishedPorts_;  // output ports of stream links that went since the last pass
    Clock::time_point armedAt_;  // what the timer is armed for
    // Every decision about the streams: their records and phases, with the server's quirks.
    LinkPlanner planner_;
    StallWatch stalls_;
    spa_source* stallTimer_ = nullptr;
};

}  // namespace vesko::platform
