#include "platform/pipewire/pipewire_tap.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include <pipewire/pipewire.h>

namespace vesko::platform {

namespace {
// Long enough for the rest of a removal batch (a port after its links) to arrive; short against
// the second within which a lost link must carry sound again.
constexpr auto kHoldOff = std::chrono::milliseconds(150);
}  // namespace

// PipeWire thread, all of it, the proxy's events included.
struct PipeWireTap::Made {
    PipeWireTap* tap = nullptr;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    pw_proxy_events events{};
    spa_hook linkListener{};
    pw_link_events linkEvents{};
    GlobalID global = 0;  // 0 until the server has bound it
    GlobalID outputPort = 0;
    bool stream = false;  // a stream's link into the mix (else a feed of the capture node)
    bool failed = false;  // the server refused or dropped it (a port gone meanwhile): make it again
    pw_link_state state = PW_LINK_STATE_INIT;  // as the server last told

    ~Made() {
        spa_hook_remove(&linkListener);
        spa_hook_remove(&listener);
        pw_proxy_destroy(proxy);
    }
};

PipeWireTap::PipeWireTap(PipeWireSession& session, const std::string& description, std::set<GlobalID> excludedClients,
                         std::shared_ptr<CycleSink> delivery)
    : session_(session),
      description_(description),
      excluded_(std::move(excludedClients)),
      delivery_(std::move(delivery)),
      planner_(ServerQuirks::forMajor(session.serverMajor())) {
    errno = 0;
    timer_ = pw_loop_add_timer(
        session_.loop(), [](void* data, std::uint64_t) { static_cast<PipeWireTap*>(data)->graphChanged(); }, this);
    stallTimer_ = pw_loop_add_timer(
        session_.loop(), [](void* data, std::uint64_t) { static_cast<PipeWireTap*>(data)->checkStalls(); }, this);
    if (!timer_ || !stallTimer_) {
        // No timerfd to be had: the tap could never keep its links. It is dropped unobserved.
        timerStatus_ = errno != 0 ? -errno : -ENOMEM;
        return;
    }
    makeNode();
    makeMix();
    session_.addObserver(this);
    session_.scheduleGraphChanged();
}

PipeWireTap::~PipeWireTap() {
    session_.removeObserver(this);
    if (timer_) pw_loop_destroy_source(session_.loop(), timer_);
    if (stallTimer_) pw_loop_destroy_source(session_.loop(), stallTimer_);
    links_.clear();
    feeds_.clear();
}

void PipeWireTap::makeNode() {
    node_ = std::make_unique<CaptureNode>(
        session_.core(), description_,
        [](void* self) { static_cast<PipeWireSession*>(self)->scheduleGraphChanged(); }, &session_);
    if (node_->status() == 0 && delivery_) node_->startDelivery(delivery_);
}

void PipeWireTap::makeMix() {
    mix_ = std::make_unique<MixNode>(
        session_.core(), description_, static_cast<std::uint32_t>(session_.clockRate()),
        [](void* self) { static_cast<PipeWireSession*>(self)->scheduleGraphChanged(); }, &session_);
}

void PipeWireTap::stopDelivery() {
    if (node_) node_->stopDelivery();
    delivery_.reset();
}

void PipeWireTap::serverLost() {
    links_.clear();
    feeds_.clear();
    planner_.clear();  // the next server's ids mean other objects
    stalls_.clear();
    nodeGone_ = false;
    mix_.reset();
    holdEnd_ = {};
    vanishedPorts_.clear();
    if (node_) node_->stopDelivery();
    node_.reset();
    if (delivery_) delivery_->setServerPresent(false);
}

void PipeWireTap::serverBack() {
    if (!delivery_) return;  // stopped: nothing to carry on
    planner_.setQuirks(ServerQuirks::forMajor(session_.serverMajor()));  // maybe another version
    makeNode();
    makeMix();
    delivery_->setServerPresent(true);
    session_.scheduleGraphChanged();
}

void PipeWireTap::moveRequested(GlobalID stream) {
    planner_.moveRequested(session_.cache(), stream, holdings(0, 0, false), Clock::now());
}

void PipeWireTap::setExcludedClients(std::set<GlobalID> excludedClients) {
    excluded_ = std::move(excludedClients);
    graphChanged();
}

void PipeWireTap::holdOff() {
    holdEnd_ = Clock::now() + kHoldOff;
    wakeAt(holdEnd_);
}

void PipeWireTap::holdOffForVanished() {
    if (LinkPlanner::holdsOffForVanished(session_.cache(), vanishedPorts_)) holdOff();
    vanishedPorts_.clear();
}

void PipeWireTap::wakeAt(Clock::time_point when) {
    if (!timer_) return;
    const auto now = Clock::now();
    // An earlier wake looks at the whole graph again and arms what is still to come.
    if (armedAt_ > now && armedAt_ <= when) return;
    armedAt_ = when;
    const auto delay = std::max<std::chrono::nanoseconds>(when - now, std::chrono::nanoseconds(1));
    timespec value{static_cast<time_t>(delay.count() / 1'000'000'000), static_cast<long>(delay.count() % 1'000'000'000)};
    pw_loop_update_timer(session_.loop(), timer_, &value, nullptr, false);
}

void PipeWireTap::checkStalls() {
    for (GlobalID stream : stalls_.stalled(Clock::now(), node_ ? node_->sinceLastCycle() : std::nullopt))
        session_.suspendNode(stream);
    if (stalls_.empty()) {
        timespec never{0, 0};  // disarms
        pw_loop_update_timer(session_.loop(), stallTimer_, &never, nullptr, false);
    }
}

void PipeWireTap::globalRemoved(GlobalID id) {
    // Our own node destroyed by another client (pw-cli destroy): a new one carries on the same
    // delivery, linked as soon as its ports are there. A global removal only ever comes from a
    // live server; a lost server is serverLost's.
    if (node_ && id != 0 && id == nodeGlobal_) {
        nodeGone_ = true;
        session_.scheduleGraphChanged();
    }
    // Ids are reused: forget links whose ends are gone before a newcomer takes the same id. A
    // link of the tap's own that went away (removed by another client, or by the server with its
    // port) is forgotten too, to be made again once the graph has settled.
    planner_.removed(id);
    stalls_.forget(id);
    for (const auto& [link, made] : links_)
        if (made->global == id) vanishedPorts_.push_back(link.outputPort);
    const bool streamLink = forget(links_, id);
    const bool feed = forget(feeds_, id);  // both maps are swept, whatever the first found
    if (feed) holdOff();
    if (streamLink) session_.scheduleGraphChanged();
}

bool PipeWireTap::forget(Links& links, GlobalID id) {
    bool mine = false;
    for (auto it = links.begin(); it != links.end();) {
        auto next = std::next(it);
        const bool own = it->second->global == id;
        if (own || it->first.outputNode == id || it->first.outputPort == id) links.erase(it);
        mine |= own;
        it = next;
    }
    return mine;
}

std::unique_ptr<PipeWireTap::Made> PipeWireTap::makeLink(GlobalID outputNode, GlobalID outputPort, GlobalID inputNode,
                                                        GlobalID inputPort) {
    pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", outputNode);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", outputPort);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", inputNode);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", inputPort);
    auto* proxy = static_cast<pw_proxy*>(
        pw_core_create_object(session_.core(), "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
    if (!proxy) return nullptr;
    auto made = std::make_unique<Made>();
    made->tap = this;
    made->proxy = proxy;
    made->outputPort = outputPort;
    made->stream = !mix_ || outputNode != mix_->nodeId();
    made->events.version = PW_VERSION_PROXY_EVENTS;
    made->events.bound = [](void* data, std::uint32_t global) { static_cast<Made*>(data)->global = global; };
    made->events.error = [](void* data, int, int, const char*) {
        auto* self = static_cast<Made*>(data);
        self->failed = true;
        self->tap->holdOff();  // retried once the hold ends, never in a tight loop
    };
    // The server dropped it (a link it could not keep, or one destroyed before it was ever
    // announced): made again like a failed one.
    made->events.removed = [](void* data) {
        auto* self = static_cast<Made*>(data);
        self->failed = true;
        if (!self->stream) {
            self->tap->holdOff();
            return;
        }
        self->tap->vanishedPorts_.push_back(self->outputPort);
        self->tap->session_.scheduleGraphChanged();
    };
    pw_proxy_add_listener(proxy, &made->listener, &made->events, made.get());
    made->linkEvents.version = PW_VERSION_LINK_EVENTS;
    made->linkEvents.info = [](void* data, const pw_link_info* info) {
        auto* self = static_cast<Made*>(data);
        if (!(info->change_mask & PW_LINK_CHANGE_MASK_STATE) || info->state == self->state) return;
        self->state = info->state;
        self->tap->session_.scheduleGraphChanged();
    };
    pw_link_add_listener(reinterpret_cast<pw_link*>(proxy), &made->linkListener, &made->linkEvents, made.get());
    return made;
}

void PipeWireTap::graphChanged() {
    if (nodeGone_ && delivery_) {
        nodeGone_ = false;
        feeds_.clear();
        node_->stopDelivery();
        node_.reset();
        nodeGlobal_ = 0;
        makeNode();
    }
    // The mixing node's own proxy says when the server removed it (MixNode::gone).
    if (mix_ && mix_->gone() && delivery_) {
        // Its links went with it; a new one is fed from the next settled plan on.
        links_.clear();
        feeds_.clear();
        mix_.reset();
    }
    if (!mix_ && session_.core() && node_ && delivery_) {
        // A server that keeps refusing the node is asked again less and less often, never in a
        // tight loop.
        const auto now = Clock::now();
        if (now < mixRetryAt_) {
            wakeAt(mixRetryAt_);
        } else {
            makeMix();
            mixRetryAt_ = now + mixRetryDelay_;
            mixRetryDelay_ = std::min<Clock::duration>(mixRetryDelay_ * 2, std::chrono::seconds(5));
        }
    }
    const GraphCache& cache = session_.cache();
    const GlobalID node = node_ ? node_->nodeId() : 0;
    const GlobalID mix = mix_ ? mix_->nodeId() : 0;
    if (node) nodeGlobal_ = node;
    if (mix) mixRetryDelay_ = kHoldOff;
    GlobalID mixInputs[kCaptureInputCount];
    GlobalID mixMonitors[kCaptureInputCount];
    GlobalID captureInputs[kCaptureInputCount];
    bool allPorts = node != 0 && mix != 0;
    for (std::size_t i = 0; i < kCaptureInputCount && allPorts; ++i) {
        mixInputs[i] = cache.channelPort(mix, false, kCaptureInputs[i].channel);
        mixMonitors[i] = cache.channelPort(mix, true, kCaptureInputs[i].channel);
        captureInputs[i] = cache.inputPort(node, kCaptureInputs[i].port);
        allPorts = mixInputs[i] && mixMonitors[i] && captureInputs[i];
    }
    holdOffForVanished();
    const auto now = Clock::now();
    const LinkPlanner::Actions actions =
        planner_.plan(cache, excluded_, session_.settledGeneration(), holdings(mix, node, allPorts), now);
    if (actions.recalculate && node_) node_->recalculateGraph();
    for (const PlannedLink& link : actions.unlink) links_.erase(link);
    for (std::uint8_t input : actions.unfeed)
        std::erase_if(feeds_, [input](const auto& entry) { return entry.first.input == input; });
    for (const PlannedLink& link : actions.link) {
        auto made = makeLink(link.outputNode, link.outputPort, mix, mixInputs[link.input]);
        if (!made) continue;
        links_[link] = std::move(made);
        if (planner_.linked(link)) {
            stalls_.watch(link.outputNode, now);
            timespec every{0, 100'000'000};
            pw_loop_update_timer(session_.loop(), stallTimer_, &every, &every, false);
        }
    }
    // How many positions share each capture input, over the links now held: the downmix's
    // normalisation follows the layout in play.
    if (node_) {
        std::vector<PlannedLink> carried;
        for (const auto& [link, made] : links_) carried.push_back(link);
        std::uint8_t positions[kCaptureInputCount];
        cache.countPositions(carried, positions);
        node_->setInputPositions(positions);
        GlobalID idle[CaptureNode::kIdleClocks] = {mix};
        const std::vector<GlobalID> timers = cache.serverTimers(CaptureNode::kIdleClocks - 1);
        std::copy(timers.begin(), timers.end(), idle + 1);
        node_->setIdleClocks(idle);
    }
    for (std::uint8_t i : actions.feed)
        if (auto made = makeLink(mix, mixMonitors[i], node, captureInputs[i]))
            feeds_[{mix, mixMonitors[i], i}] = std::move(made);
    if (actions.wakeAt) wakeAt(*actions.wakeAt);
}

LinkPlanner::Holdings PipeWireTap::holdings(GlobalID mix, GlobalID node, bool portsReady) const {
    LinkPlanner::Holdings held{mix, node, portsReady, {}, {}, holdEnd_};
    for (const auto& [link, made] : links_) held.links[link] = {made->failed, made->state == PW_LINK_STATE_INIT};
    for (const auto& [link, made] : feeds_) held.feeds[link.input] = {made->failed, made->state == PW_LINK_STATE_INIT};
    return held;
}

}  // namespace vesko::platform
