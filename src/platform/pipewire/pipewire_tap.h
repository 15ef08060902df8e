#pragma once
// The PipeWire side of a system capture: the capture node, and the links that feed it every
// playback stream of every client not excluded, kept current as streams come and go.
//
// Thread contract: everything here runs on the PipeWire thread (created and destroyed through
// PipeWireSession::runOnLoop), except node().startDelivery/stopDelivery (see capture_node.h).
#include <map>
#include <set>
#include <string>

#include "platform/pipewire/capture_node.h"
#include "platform/pipewire/graph_cache.h"
#include "platform/pipewire/pipewire_session.h"

struct pw_proxy;

namespace vesko::platform {

class PipeWireTap final : public GraphObserver {
public:
    PipeWireTap(PipeWireSession& session, const std::string& description, std::set<GlobalID> excludedClients);
    ~PipeWireTap() override;
    PipeWireTap(const PipeWireTap&) = delete;
    PipeWireTap& operator=(const PipeWireTap&) = delete;

    // Relinks: streams of newly excluded clients leave the tap, the others' join it.
    void setExcludedClients(std::set<GlobalID> excludedClients);

    CaptureNode& node() { return node_; }

    void graphChanged() override;
    void globalRemoved(GlobalID id) override;

private:
    void unlink(std::map<PlannedLink, pw_proxy*>::iterator it);

    PipeWireSession& session_;
    std::set<GlobalID> excluded_;
    CaptureNode node_;
    std::map<PlannedLink, pw_proxy*> links_;  // the links this tap made, by what they carry
};

}  // namespace vesko::platform
