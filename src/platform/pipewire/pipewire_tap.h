#pragma once
// The PipeWire side of a system capture: the capture node, and the links that feed it every
// playback stream of every client not excluded, kept current as streams come and go.
//
// When the server goes away the node and links go with it; when a server is back, a new node carries
// on the same delivery (its timeline, its ring) and is linked with the exclusions last given.
//
// Thread contract: everything here runs on the PipeWire thread (created and destroyed through
// PipeWireSession::runOnLoop).
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/pipewire/capture_node.h"
#include "platform/pipewire/graph_cache.h"
#include "platform/pipewire/pipewire_session.h"

struct pw_proxy;

namespace vesko::platform {

class PipeWireTap final : public GraphObserver {
public:
    // Delivers to `delivery` from the first cycle on.
    PipeWireTap(PipeWireSession& session, const std::string& description, std::set<GlobalID> excludedClients,
                std::shared_ptr<CaptureDelivery> delivery);
    ~PipeWireTap() override;
    PipeWireTap(const PipeWireTap&) = delete;
    PipeWireTap& operator=(const PipeWireTap&) = delete;

    // Relinks: streams of newly excluded clients leave the tap, the others' join it.
    void setExcludedClients(std::set<GlobalID> excludedClients);

    // 0, or the negative errno of the call that failed to make the node.
    int status() const { return node_ ? node_->status() : 0; }
    // No cycle is handed over any more once it returns.
    void stopDelivery();

    void graphChanged() override;
    void globalRemoved(GlobalID id) override;
    void serverLost() override;
    void serverBack() override;

private:
    void makeNode();
    void unlink(std::map<PlannedLink, pw_proxy*>::iterator it);

    PipeWireSession& session_;
    const std::string description_;
    std::set<GlobalID> excluded_;
    std::shared_ptr<CaptureDelivery> delivery_;  // null once delivery stopped
    std::unique_ptr<CaptureNode> node_;          // null while no server is there
    std::map<PlannedLink, pw_proxy*> links_;  // the links this tap made, by what they carry
};

}  // namespace vesko::platform
