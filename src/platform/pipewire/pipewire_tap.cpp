#include "platform/pipewire/pipewire_tap.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include <pipewire/pipewire.h>

namespace vesko::platform {

namespace {
// Long enough for the rest of a removal batch (a port after its links) to arrive; short against
// the second within which a lost link must carry sound again.
constexpr auto kHoldOff = std::chrono::milliseconds(150);
// How long a stream's ports stay as they are before the tap links them: the server and the
// session manager negotiate them and link them to their sink meanwhile.
constexpr auto kSettle = std::chrono::milliseconds(250);
// How long a stream asked to move stays off the capture at most when it does not arrive: the
// session manager moves it within a few hundred milliseconds, or not at all.
constexpr auto kMoveHold = std::chrono::seconds(2);
// How long a link of the tap's may stay unprepared while both its nodes run. PipeWire 1.x never
// prepares a link made while one of its nodes was passing through the error state (as a stream
// being moved can): it stays in "init" for good, and the stream is missing from the capture.
// A link that is merely slow leaves "init" within milliseconds of both nodes running.
constexpr auto kUnprepared = std::chrono::milliseconds(500);
// How long a stream the tap linked stays in the error state before the tap has the server work
// out its graph again; then again 2, 4, 8, 16 and every 32 s while it stays there. A stream
// passes through the error state when a format the server sets on its ports fails (a port it
// drops meanwhile, in a move); PipeWire 1.x leaves it labelled so while it plays on, and prepares
// no new link to it until the next time it works out the graph.
constexpr auto kErrorGrace = std::chrono::milliseconds(300);
constexpr auto kRecalculateAgain = std::chrono::seconds(2);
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
    bool failed = false;  // the server refused or dropped it (a port gone meanwhile): make it again
    pw_link_state state = PW_LINK_STATE_INIT;  // as the server last told
    // Since when it has stayed in "init" with both its nodes running (PipeWireTap::unprepared).
    std::optional<std::chrono::steady_clock::time_point> unpreparedSince;
    // Since when its stream has seemed to play elsewhere than into a sink (GraphCache::fateOf).
    std::optional<std::chrono::steady_clock::time_point> elsewhereSince;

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
      delivery_(std::move(delivery)) {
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
    portSets_.clear();  // the next server's ids mean other objects
    played_.clear();
    rejoining_.clear();
    stalls_.clear();
    errored_.clear();
    moving_.clear();
    nodeGone_ = false;
    mix_.reset();
    holdEnd_ = {};
    if (node_) node_->stopDelivery();
    node_.reset();
    if (delivery_) delivery_->setServerPresent(false);
}

void PipeWireTap::serverBack() {
    if (!delivery_) return;  // stopped: nothing to carry on
    makeNode();
    makeMix();
    delivery_->setServerPresent(true);
    session_.scheduleGraphChanged();
}

void PipeWireTap::moveRequested(GlobalID stream) {
    // PipeWire 0.3 crashes when a link goes while its stream renegotiates (GraphCache::fateOf),
    // which a removal racing the session manager's move may do: there the links stay.
    if (session_.serverMajor() < 1) return;
    const GraphCache& cache = session_.cache();
    const auto until = Clock::now() + kMoveHold;
    auto hold = [&](GlobalID id) {
        if (cache.playsWhereAsked(id)) return;
        moving_[id] = Move{until};
        rejoining_.insert(id);
    };
    if (stream) {
        hold(stream);
        return;
    }
    for (const auto& [id, ports] : portSets_) hold(id);
    for (const auto& [link, made] : links_) hold(link.outputNode);
}

void PipeWireTap::setExcludedClients(std::set<GlobalID> excludedClients) {
    excluded_ = std::move(excludedClients);
    graphChanged();
}

void PipeWireTap::unlink(Links::iterator it) { links_.erase(it); }

bool PipeWireTap::unprepared(Made& made, GlobalID outputNode, GlobalID inputNode, Clock::time_point now) {
    const GraphCache& cache = session_.cache();
    if (session_.serverMajor() < 1 || made.state != PW_LINK_STATE_INIT ||
        cache.stateOf(outputNode) != NodeState::running || cache.stateOf(inputNode) != NodeState::running) {
        made.unpreparedSince.reset();
        return false;
    }
    if (!made.unpreparedSince) made.unpreparedSince = now;
    if (now - *made.unpreparedSince >= kUnprepared) return true;
    wakeAt(*made.unpreparedSince + kUnprepared);
    return false;
}

void PipeWireTap::holdOff() {
    holdEnd_ = Clock::now() + kHoldOff;
    wakeAt(holdEnd_);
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

std::vector<PlannedLink> PipeWireTap::settled(const std::vector<PlannedLink>& planned) {
    const auto now = Clock::now();
    std::map<GlobalID, PortSet> next;
    for (const PlannedLink& link : planned) {
        auto& ports = next[link.outputNode].ports;
        if (ports.empty() || ports.back() != link.outputPort) ports.push_back(link.outputPort);
    }
    std::optional<Clock::time_point> wake;
    for (auto& [stream, set] : next) {
        auto seen = portSets_.find(stream);
        const bool same = seen != portSets_.end() && seen->second.ports == set.ports;
        set.since = same ? seen->second.since : now;
        if (!same && played_.count(stream)) rejoining_.insert(stream);
        played_.insert(stream);
        if (now - set.since < kSettle) wake = std::min(wake.value_or(set.since + kSettle), set.since + kSettle);
    }
    portSets_ = std::move(next);
    std::vector<PlannedLink> ready;
    for (const PlannedLink& link : planned)
        if (now - portSets_[link.outputNode].since >= kSettle) ready.push_back(link);
    if (wake) wakeAt(std::max(*wake, holdEnd_));
    return ready;
}

void PipeWireTap::checkStalls() {
    for (GlobalID stream : stalls_.stalled(Clock::now(), node_ ? node_->sinceLastCycle() : std::nullopt))
        session_.suspendNode(stream);
    if (stalls_.empty()) {
        timespec never{0, 0};  // disarms
        pw_loop_update_timer(session_.loop(), stallTimer_, &never, nullptr, false);
    }
}

void PipeWireTap::recalculateForErrored(Clock::time_point now) {
    const GraphCache& cache = session_.cache();
    const auto errored = [&cache](GlobalID id) { return cache.stateOf(id) == NodeState::error; };
    std::erase_if(errored_, [&](const auto& entry) { return !errored(entry.first); });
    if (session_.serverMajor() < 1 || !node_) return;
    std::optional<Clock::time_point> due;
    for (GlobalID stream : played_) {
        if (!errored(stream)) continue;
        const Errored& spell = errored_.try_emplace(stream, Errored{now + kErrorGrace}).first->second;
        due = std::min(due.value_or(spell.next), spell.next);
    }
    if (!due) return;
    if (now < *due) {
        wakeAt(*due);
        return;
    }
    node_->recalculateGraph();
    for (auto& [stream, spell] : errored_) {
        spell.next = now + kRecalculateAgain * (1 << std::min(spell.recalculations, 4));
        ++spell.recalculations;
        wakeAt(spell.next);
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
    moving_.erase(id);
    played_.erase(id);
    rejoining_.erase(id);
    errored_.erase(id);
    stalls_.forget(id);
    const bool streamLink = forget(links_, id);
    const bool feed = forget(feeds_, id);  // both maps are swept, whatever the first found
    if (streamLink || feed) holdOff();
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
        self->tap->holdOff();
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
    recalculateForErrored(Clock::now());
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
    std::vector<PlannedLink> wanted;
    if (allPorts) wanted = settled(cache.playbackLinks(excluded_, session_.settledGeneration()));

    const auto now = Clock::now();
    for (auto it = moving_.begin(); it != moving_.end();) {
        Move& move = it->second;
        if (!move.arrived && cache.playsWhereAsked(it->first)) {
            move.arrived = true;
            move.until = std::min(move.until, now + kSettle);
        }
        if (now >= move.until) {
            it = moving_.erase(it);
            continue;
        }
        wakeAt(move.until);
        ++it;
    }
    std::erase_if(wanted, [this](const PlannedLink& link) { return moving_.count(link.outputNode) != 0; });
    for (auto it = links_.begin(); it != links_.end();) {
        auto next = std::next(it);
        Made& made = *it->second;
        const bool remake = made.failed || unprepared(made, it->first.outputNode, mix, now);
        const auto fate = remake || moving_.count(it->first.outputNode) ? GraphCache::LinkFate::remove
                                                                        : cache.fateOf(it->first, excluded_, mix);
        if (fate != GraphCache::LinkFate::elsewhere) made.elsewhereSince.reset();
        else if (!made.elsewhereSince) made.elsewhereSince = now;
        if (fate == GraphCache::LinkFate::remove || (made.elsewhereSince && now - *made.elsewhereSince >= kSettle))
            unlink(it);
        else if (made.elsewhereSince)
            wakeAt(*made.elsewhereSince + kSettle);
        it = next;
    }
    // The positions some stream uses, or is about to: only those are fed to the capture node, so a
    // stereo capture reads two links, not one per position.
    bool used[kCaptureInputCount] = {};
    for (const auto& [link, made] : links_) used[link.input] = true;
    for (const PlannedLink& link : wanted) used[link.input] = true;
    if (node_) {
        std::vector<PlannedLink> carried = wanted;
        for (const auto& [link, made] : links_) carried.push_back(link);
        std::uint8_t positions[kCaptureInputCount];
        cache.countPositions(carried, positions);
        node_->setInputPositions(positions);
    }
    for (auto it = feeds_.begin(); it != feeds_.end();) {
        auto next = std::next(it);
        if (it->second->failed || !used[it->first.input] || unprepared(*it->second, mix, node, now)) feeds_.erase(it);
        it = next;
    }
    if (now < holdEnd_) {
        wakeAt(holdEnd_);
        return;
    }
    for (const PlannedLink& link : wanted) {
        if (links_.count(link)) continue;
        if (auto made = makeLink(link.outputNode, link.outputPort, mix, mixInputs[link.input])) {
            links_[link] = std::move(made);
            if (rejoining_.erase(link.outputNode) && session_.serverMajor() >= 1) {
                stalls_.watch(link.outputNode, now);
                timespec every{0, 100'000'000};
                pw_loop_update_timer(session_.loop(), stallTimer_, &every, &every, false);
            }
        }
    }
    for (std::uint8_t i = 0; i < kCaptureInputCount && allPorts; ++i) {
        const PlannedLink feed{mix, mixMonitors[i], i};
        if (!used[i] || feeds_.count(feed)) continue;
        if (auto made = makeLink(mix, mixMonitors[i], node, captureInputs[i])) feeds_[feed] = std::move(made);
    }
}

}  // namespace vesko::platform
