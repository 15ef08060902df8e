/*
 * Decides which links a tap makes and drops, without carrying out any of it: plan() compares what
 * the graph cache wants with what the tap holds and returns the difference as Actions. What has to
 * last before it counts is timed in streams_, linkTimes_ and feedTimes_, which persist between
 * passes. The current time is passed in, and each wait is reported through wakeAt, so the caller
 * has to plan again by then. moveRequested(), linked() and removed() change those records between
 * passes.
 */
#include "platform/pipewire/link_planner.h"

#include <algorithm>
#include <utility>

namespace vesko::platform {

// All four quirks switch together at major version 1; a 0.3 server has major 0 and gets none.
ServerQuirks ServerQuirks::forMajor(int major) {
    const bool one = major >= 1;
    return ServerQuirks{one, one, one, one};
}

namespace {

void wake(LinkPlanner::Actions& actions, LinkPlanner::Clock::time_point when) {
    // Several waits can ask for a wake in one pass; the earliest wins, and the later ones ask
    // again when that pass runs.
    actions.wakeAt = std::min(actions.wakeAt.value_or(when), when);
}

// The streams of `planned` whose every planned port is linked to a sink: their ports are final.
std::set<GlobalID> fedOnEveryPort(const GraphCache& graph, const std::vector<PlannedLink>& planned) {
    std::set<GlobalID> intoSinks;  // output ports linked to a sink
    for (const auto& [id, link] : graph.links())
        if (graph.isSink(link.inputNode)) intoSinks.insert(link.outputPort);
    std::set<GlobalID> fed, unfed;
    // A stream with port 40 linked to a sink and port 41 not lands in both sets, and the loop
    // below takes it out of `fed`.
    for (const PlannedLink& link : planned) (intoSinks.count(link.outputPort) ? fed : unfed).insert(link.outputNode);
    for (GlobalID stream : unfed) fed.erase(stream);
    return fed;
}

}  // namespace

// True once a link has stayed in its init state for kUnprepared while both its ends were running.
// Any pass that finds the condition broken clears the start time, so only an unbroken wait counts.
bool LinkPlanner::unprepared(LinkTimes& times, const LinkStatus& status, NodeState output, NodeState input,
                             Clock::time_point now, Actions& actions) const {
    if (!quirks_.remakeUnpreparedLinks || !status.init || output != NodeState::running ||
        input != NodeState::running) {
        times.unpreparedSince.reset();
        return false;
    }
    if (!times.unpreparedSince) times.unpreparedSince = now;
    if (now - *times.unpreparedSince >= kUnprepared) return true;
    wake(actions, *times.unpreparedSince + kUnprepared);
    return false;
}

// Asks for one recalculation on behalf of all streams in error, at the earliest time any of them
// is due. A stream that leaves the error state loses its due time and its count, so a later error
// starts again with the short grace.
void LinkPlanner::recalculateForErrors(const GraphCache& graph, bool canRecalculate, Clock::time_point now,
                                       Actions& actions) {
    std::optional<Clock::time_point> due;
    for (auto& [stream, record] : streams_) {
        if (graph.stateOf(stream) != NodeState::error || !quirks_.recalculateForErrors || !canRecalculate) {
            if (graph.stateOf(stream) != NodeState::error) {
                record.errorNext.reset();
                record.recalculations = 0;
            }
            continue;
        }
        if (!record.errorNext) record.errorNext = now + kErrorGrace;
        due = std::min(due.value_or(*record.errorNext), *record.errorNext);
    }
    if (!due) return;
    if (now < *due) {
        wake(actions, *due);
        return;
    }
    actions.recalculate = true;
    for (auto& [stream, record] : streams_) {
        if (!record.errorNext) continue;
        // The wait doubles from 1 to 16 times kRecalculateAgain and stays there, as the shift is
        // capped at 4. Streams that were not yet due are pushed back too, since this recalculation
        // serves them as well.
        record.errorNext = now + kRecalculateAgain * (1 << std::min(record.recalculations, 4));
        ++record.recalculations;
        wake(actions, *record.errorNext);
    }
}

LinkPlanner::Actions LinkPlanner::plan(const GraphCache& graph, const std::set<GlobalID>& excludedClients,
                                       std::uint64_t settledGeneration, const Holdings& held, Clock::time_point now) {
    Actions actions;
    // Times of links and feeds no longer held go first, so that they do not count for the same
    // link made again later.
    std::erase_if(linkTimes_, [&](const auto& entry) { return !held.links.count(entry.first); });
    std::erase_if(feedTimes_, [&](const auto& entry) { return !held.feeds.count(entry.first); });
    recalculateForErrors(graph, held.node != 0, now, actions);

    // While the tap's own nodes are not all there, nothing is planned and what is known of the
    // streams' ports stays as it was.
    const bool planning = held.portsReady;
    std::vector<PlannedLink> wanted;
    if (planning) wanted = graph.playbackLinks(excludedClients, settledGeneration);
    const std::set<GlobalID> final = fedOnEveryPort(graph, wanted);

    // Each planned stream's ports, and since when they are as they are.
    std::map<GlobalID, std::vector<GlobalID>> ports;
    for (const PlannedLink& link : wanted) {
        auto& list = ports[link.outputNode];
        // A port that plays at two positions is planned twice but listed once. Comparing with the
        // last entry is enough because the plan is sorted, which puts links of one port side by
        // side.
        if (list.empty() || list.back() != link.outputPort) list.push_back(link.outputPort);
    }
    std::set<GlobalID> ready;
    for (auto& [stream, list] : ports) {
        auto [it, fresh] = streams_.try_emplace(stream);
        StreamRecord& record = it->second;
        // A stream known only from a move request is not fresh either. One that gains a port while
        // planned, from {40} to {40, 41}, also starts a new settling time.
        if (fresh || record.ports != list) {
            // A stream that played before and comes back with other ports joins again.
            if (!fresh) record.rejoining = true;
            record.ports = list;
            record.portsSince = now;
        }
        // Ports that all reach a sink are taken at once; otherwise the set must stay unchanged for
        // kSettle. Waking before holdEnd would be of no use, as no link is asked for until then.
        if (final.count(stream) || now - record.portsSince >= kSettle)
            ready.insert(stream);
        else
            wake(actions, std::max(record.portsSince + kSettle, held.holdEnd));
    }
    // Streams no longer planned keep their record (they played) but not their ports.
    if (planning)
        for (auto& [stream, record] : streams_)
            if (!ports.count(stream)) record.ports.clear();

    for (auto& [stream, record] : streams_) {
        if (!record.moveUntil) continue;
        if (!record.arrived && graph.playsWhereAsked(stream)) {
            record.arrived = true;
            // Arrival can only shorten the hold: with less than kSettle left, the earlier deadline
            // stands. `arrived` then stays set, so the deadline is not moved again on each pass.
            record.moveUntil = std::min(*record.moveUntil, now + kSettle);
        }
        // Arrived with its ports final: it plays there from now on.
        if (now >= *record.moveUntil || (record.arrived && final.count(stream))) {
            record.moveUntil.reset();
            record.arrived = false;
            continue;
        }
        wake(actions, *record.moveUntil);
    }
    const auto moving = [this](GlobalID stream) {
        auto it = streams_.find(stream);
        return it != streams_.end() && it->second.moveUntil;
    };
    // Comes after the move loop, so a stream whose hold ended in this pass can be linked in it.
    std::erase_if(wanted,
                  [&](const PlannedLink& link) { return !ready.count(link.outputNode) || moving(link.outputNode); });

    std::set<PlannedLink> kept;
    for (const auto& [link, status] : held.links) {
        LinkTimes& times = linkTimes_[link];
        const bool remake =
            status.failed ||
            unprepared(times, status, graph.stateOf(link.outputNode), graph.stateOf(held.mix), now, actions);
        // A moving stream's links are dropped without asking fateOf(), which would keep one whose
        // stream is between two sinks.
        const auto fate = remake || moving(link.outputNode) ? GraphCache::LinkFate::remove
                                                            : graph.fateOf(link, excludedClients, held.mix);
        if (fate != GraphCache::LinkFate::elsewhere) times.elsewhereSince.reset();
        else if (!times.elsewhereSince) times.elsewhereSince = now;
        // Only `elsewhere` has to last; `remove` acts in the same pass. Any other fate has cleared
        // the start time above, so separate short spells do not add up.
        if (fate == GraphCache::LinkFate::remove || (times.elsewhereSince && now - *times.elsewhereSince >= kSettle)) {
            actions.unlink.push_back(link);
            continue;
        }
        if (times.elsewhereSince) wake(actions, *times.elsewhereSince + kSettle);
        kept.insert(link);
    }

    // The positions some stream uses, or is about to: only those are fed to the capture node, so a
    // stereo capture reads two links, not one per position.
    bool used[kCaptureInputCount] = {};
    for (const PlannedLink& link : kept) used[link.input] = true;
    for (const PlannedLink& link : wanted) used[link.input] = true;
    std::set<std::uint8_t> fed;
    for (const auto& [input, status] : held.feeds) {
        LinkTimes& times = feedTimes_[input];
        // The range test has to come before used[input], which it keeps inside the array.
        if (status.failed || input >= kCaptureInputCount || !used[input] ||
            unprepared(times, status, graph.stateOf(held.mix), graph.stateOf(held.node), now, actions))
            actions.unfeed.push_back(input);
        else
            fed.insert(input);
    }

    // The order of the tests is the precedence: a stream in error shows that even while it moves
    // or holds links, and a moving one is not shown as linkable.
    for (auto& [id, record] : streams_) {
        const GlobalID stream = id;  // clang 14 lambdas take no structured bindings
        const bool holds = std::any_of(kept.begin(), kept.end(),
                                       [stream](const PlannedLink& link) { return link.outputNode == stream; });
        if (graph.stateOf(stream) == NodeState::error) record.phase = Phase::error;
        else if (record.moveUntil) record.phase = Phase::moving;
        else if (holds) record.phase = Phase::linked;
        else if (ready.count(stream)) record.phase = Phase::linkable;
        else record.phase = Phase::seen;
    }

    // The hold delays only new links and feeds; the removals gathered above are returned
    // regardless.
    if (now < held.holdEnd) {
        wake(actions, held.holdEnd);
        return actions;
    }
    // A link removed above for being remade is asked for again at once: the tap carries out the
    // removals first.
    for (const PlannedLink& link : wanted)
        if (!kept.count(link)) actions.link.push_back(link);
    if (planning)
        for (std::uint8_t i = 0; i < kCaptureInputCount; ++i)
            if (used[i] && !fed.count(i)) actions.feed.push_back(i);
    // With inputs 0 and 1 used and only 0 in `fed`, input 1 alone is asked for. A feed dropped
    // above because it failed is asked for again here if its input is still used.
    return actions;
}

bool LinkPlanner::linked(const PlannedLink& link) {
    auto it = streams_.find(link.outputNode);
    if (it == streams_.end()) return false;
    it->second.phase = Phase::linked;
    // The flag is cleared by the first link, so a rejoining stream with two links reports true
    // once. The exchange runs before the quirk is tested, so the flag is cleared either way.
    return std::exchange(it->second.rejoining, false) && quirks_.watchRejoined;
}

// Marks streams as moving so that the next plan() releases their links. One that already plays
// where it was asked to is left alone, and a repeated request starts the full kMoveHold again.
void LinkPlanner::moveRequested(const GraphCache& graph, GlobalID stream, const Holdings& held, Clock::time_point now) {
    if (!quirks_.releaseOnMoveRequest) return;
    const auto hold = [&](GlobalID id) {
        if (graph.playsWhereAsked(id)) return;
        StreamRecord& record = streams_[id];
        record.moveUntil = now + kMoveHold;
        record.arrived = false;
        record.rejoining = true;
        record.phase = Phase::moving;
    };
    if (stream) {
        hold(stream);
        return;
    }
    // Stream 0 means any stream, so every one with planned ports or held links is considered. The
    // ids are collected first because hold() can add to streams_.
    std::set<GlobalID> all;
    for (const auto& [id, record] : streams_)
        if (!record.ports.empty()) all.insert(id);
    for (const auto& [link, status] : held.links) all.insert(link.outputNode);
    for (GlobalID id : all) hold(id);
}

bool LinkPlanner::holdsOffForVanished(const GraphCache& graph, const std::vector<GlobalID>& ports) {
    return std::any_of(ports.begin(), ports.end(), [&](GlobalID port) { return graph.linkedToSink(port); });
}

// Ids of nodes and ports share one space, so `id` is matched against both ends of the key.
// Otherwise an object later given the same id would inherit these times. feedTimes_ is keyed by
// capture input and is not concerned.
void LinkPlanner::removed(GlobalID id) {
    streams_.erase(id);
    std::erase_if(linkTimes_, [id](const auto& entry) {
        return entry.first.outputNode == id || entry.first.outputPort == id;
    });
}

// Forgets all streams and times but leaves quirks_ as they are.
void LinkPlanner::clear() {
    streams_.clear();
    linkTimes_.clear();
    feedTimes_.clear();
}

}  // namespace vesko::platform
