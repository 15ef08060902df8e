#include "platform/pipewire/pipewire_tap.h"

#include <algorithm>
#include <string>

#include <pipewire/pipewire.h>

namespace vesko::platform {

PipeWireTap::PipeWireTap(PipeWireSession& session, const std::string& description, std::set<GlobalID> excludedClients,
                         std::shared_ptr<CaptureDelivery> delivery)
    : session_(session),
      description_(description),
      excluded_(std::move(excludedClients)),
      delivery_(std::move(delivery)) {
    makeNode();
    session_.addObserver(this);
    session_.scheduleGraphChanged();
}

PipeWireTap::~PipeWireTap() {
    session_.removeObserver(this);
    while (!links_.empty()) unlink(links_.begin());
}

void PipeWireTap::makeNode() {
    node_ = std::make_unique<CaptureNode>(
        session_.core(), description_,
        [](void* self) { static_cast<PipeWireSession*>(self)->scheduleGraphChanged(); }, &session_);
    if (node_->status() == 0 && delivery_) node_->startDelivery(delivery_);
}

void PipeWireTap::stopDelivery() {
    if (node_) node_->stopDelivery();
    delivery_.reset();
}

void PipeWireTap::serverLost() {
    while (!links_.empty()) unlink(links_.begin());
    if (node_) node_->stopDelivery();
    node_.reset();
    if (delivery_) delivery_->setServerPresent(false);
}

void PipeWireTap::serverBack() {
    if (!delivery_) return;  // stopped: nothing to carry on
    makeNode();
    delivery_->setServerPresent(true);
    session_.scheduleGraphChanged();
}

void PipeWireTap::setExcludedClients(std::set<GlobalID> excludedClients) {
    excluded_ = std::move(excludedClients);
    graphChanged();
}

void PipeWireTap::unlink(std::map<PlannedLink, pw_proxy*>::iterator it) {
    pw_proxy_destroy(it->second);
    links_.erase(it);
}

void PipeWireTap::globalRemoved(GlobalID id) {
    // Ids are reused: forget links whose ends are gone before a newcomer takes the same id.
    for (auto it = links_.begin(); it != links_.end();) {
        auto next = std::next(it);
        if (it->first.outputNode == id || it->first.outputPort == id) unlink(it);
        it = next;
    }
}

void PipeWireTap::graphChanged() {
    const GraphCache& cache = session_.cache();
    const GlobalID node = node_ ? node_->nodeId() : 0;
    const GlobalID leftPort = node ? cache.inputPort(node, kCaptureLeftPort) : 0;
    const GlobalID rightPort = node ? cache.inputPort(node, kCaptureRightPort) : 0;
    std::vector<PlannedLink> wanted;
    if (leftPort && rightPort) wanted = cache.playbackLinks(excluded_, session_.settledGeneration());

    for (auto it = links_.begin(); it != links_.end();) {
        auto next = std::next(it);
        if (!std::binary_search(wanted.begin(), wanted.end(), it->first)) unlink(it);
        it = next;
    }
    for (const PlannedLink& link : wanted) {
        if (links_.count(link)) continue;
        pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", link.outputNode);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", link.outputPort);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", node);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", link.left ? leftPort : rightPort);
        auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(session_.core(), "link-factory",
                                                                   PW_TYPE_INTERFACE_Link, PW_VERSION_LINK,
                                                                   &props->dict, 0));
        pw_properties_free(props);
        if (proxy) links_[link] = proxy;
    }
}

}  // namespace vesko::platform
