#include "platform/pipewire/pipewire_session.h"
#include "platform/pipewire/pulse_relay.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <utility>

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/node/command.h>
#include <spa/utils/json.h>

#include "platform/pipewire/pipewire_connection.h"

namespace vesko::platform {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kConnectTimeout = std::chrono::seconds(5);
// How soon after a loss, and then how often, a new connection is tried.
constexpr std::uint64_t kReconnectFirstNs = 1'000'000;
constexpr std::uint64_t kReconnectEveryNs = 250'000'000;

void armTimer(pw_loop* loop, spa_source* timer, std::uint64_t ns) {
    timespec value{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pw_loop_update_timer(loop, timer, &value, nullptr, false);
}

Properties toProperties(const spa_dict* dict) {
    Properties props;
    if (!dict) return props;
    const spa_dict_item* item;
    spa_dict_for_each(item, dict) {
        if (item->key && item->value && modelReads(item->key)) props[item->key] = item->value;
    }
    return props;
}

GlobalID toId(std::string_view text) {
    char* end = nullptr;
    const std::string copy(text);
    const unsigned long value = std::strtoul(copy.c_str(), &end, 10);
    return (copy.empty() || *end) ? 0 : static_cast<GlobalID>(value);
}

// The "name" of a JSON object such as {"name":"alsa_output.pci"}; nothing when it has none.
std::optional<std::string> nameInJson(const char* value) {
    spa_json outer, object;
    spa_json_init(&outer, value, std::strlen(value));
    if (spa_json_enter_object(&outer, &object) <= 0) return std::nullopt;
    char key[64];
    while (spa_json_get_string(&object, key, sizeof key) > 0) {
        if (std::strcmp(key, "name") == 0) {
            char name[1024];
            if (spa_json_get_string(&object, name, sizeof name) <= 0) return std::nullopt;
            return std::string(name);
        }
        const char* skipped = nullptr;
        if (spa_json_next(&object, &skipped) <= 0) break;
    }
    return std::nullopt;
}

// The negative errno of a PipeWire call that returned nothing (it sets errno; ENOMEM if it did not).
int lastError() { return errno != 0 ? -errno : -ENOMEM; }

// libpipewire 0.3.65's module-rt, loaded by pw_context_new, dereferences an allocation that failed
// when memory runs out (a crash, not an error). Whether the context's few MiB can still be had is
// asked first: reserved and given back, nothing touched.
constexpr std::size_t kContextHeadroom = 8u << 20;
bool addressSpaceFor(std::size_t bytes) {
    void* reserved = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return false;
    ::munmap(reserved, bytes);
    return true;
}

// A connection refused for lack of descriptors or memory, not for lack of a server.
bool isExhaustion(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN || error == ENOBUFS;
}

NodeState toState(int state) {
    switch (state) {
        case PW_NODE_STATE_ERROR: return NodeState::error;
        case PW_NODE_STATE_CREATING: return NodeState::creating;
        case PW_NODE_STATE_SUSPENDED: return NodeState::suspended;
        case PW_NODE_STATE_IDLE: return NodeState::idle;
        case PW_NODE_STATE_RUNNING: return NodeState::running;
        default: return NodeState::unknown;
    }
}

}  // namespace

struct PipeWireSession::ClientFacts {
    bool known = false;
    std::optional<std::int32_t> pid;
    std::string bundle;
    bool operator==(const ClientFacts&) const = default;
};

struct PipeWireSession::Bound {
    PipeWireSession* session = nullptr;
    GlobalID id = 0;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};

    ~Bound() {
        spa_hook_remove(&listener);
        if (proxy) pw_proxy_destroy(proxy);
    }
};

// The C event tables, filled field by field (C++ cannot mix positional and designated initialisers).
struct PipeWireSession::Hooks {
    spa_hook coreListener{};
    spa_hook registryListener{};
    pw_core_events coreEvents{};
    pw_registry_events registryEvents{};
    pw_client_events clientEvents{};
    pw_node_events nodeEvents{};
    pw_metadata_events metadataEvents{};

    Hooks() {
        coreEvents.version = PW_VERSION_CORE_EVENTS;
        coreEvents.info = [](void* data, const pw_core_info* info) {
            static_cast<PipeWireSession*>(data)->onCoreInfo(info->version, info->props);
        };
        coreEvents.done = [](void* data, std::uint32_t id, int seq) {
            static_cast<PipeWireSession*>(data)->onCoreDone(id, seq);
        };
        coreEvents.error = [](void* data, std::uint32_t id, int, int res, const char*) {
            static_cast<PipeWireSession*>(data)->onCoreError(id, res);
        };
        registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
        registryEvents.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                                   const spa_dict* props) {
            static_cast<PipeWireSession*>(data)->onGlobal(id, type, props);
        };
        registryEvents.global_remove = [](void* data, std::uint32_t id) {
            static_cast<PipeWireSession*>(data)->onGlobalRemove(id);
        };
        clientEvents.version = PW_VERSION_CLIENT_EVENTS;
        clientEvents.info = [](void* data, const pw_client_info* info) {
            auto* bound = static_cast<Bound*>(data);
            if (info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) bound->session->onClientInfo(bound->id, info->props);
        };
        metadataEvents.version = PW_VERSION_METADATA_EVENTS;
        metadataEvents.property = [](void* data, std::uint32_t subject, const char* key, const char*,
                                     const char* value) {
            auto* bound = static_cast<Bound*>(data);
            bound->session->onMetadata(subject, key, value);
            return 0;
        };
        nodeEvents.version = PW_VERSION_NODE_EVENTS;
        nodeEvents.info = [](void* data, const pw_node_info* info) {
            auto* bound = static_cast<Bound*>(data);
            const spa_dict* props = (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) ? info->props : nullptr;
            bound->session->onNodeInfo(bound->id, info->state, props);
        };
    }
};

// Without a thread loop (it could not be made) there is no other thread to exclude.
PipeWireSession::Lock::Lock(PipeWireSession& session) : session_(session) {
    if (session_.threadLoop_) pw_thread_loop_lock(session_.threadLoop_);
}
PipeWireSession::Lock::~Lock() {
    if (session_.threadLoop_) pw_thread_loop_unlock(session_.threadLoop_);
}

PipeWireSession& PipeWireSession::instance() {
    static PipeWireSession* session = new PipeWireSession();
    return *session;
}

PipeWireSession::PipeWireSession() : hooks_(std::make_unique<Hooks>()), recorder_(GraphRecorder::fromEnvironment()) {
    initPipeWire();
    // Each step can fail for want of a descriptor (eventfd, timerfd, epoll), memory or a thread;
    // the session then stays unconnected, and says which step it was.
    errno = 0;
    threadLoop_ = pw_thread_loop_new("vesko-pipewire", nullptr);
    if (!threadLoop_) {
        setUpFailed("create thread loop", lastError());
        return;
    }
    loop_ = pw_thread_loop_get_loop(threadLoop_);
    // Added before the thread runs, so no lock is needed yet.
    errno = 0;
    graphChangedEvent_ = pw_loop_add_event(
        loop_, [](void* data, std::uint64_t) { static_cast<PipeWireSession*>(data)->onGraphChangedEvent(); }, this);
    if (!graphChangedEvent_) {
        setUpFailed("add loop event", lastError());
        return;
    }
    requestEvent_ = pw_loop_add_event(
        loop_, [](void* data, std::uint64_t) { static_cast<PipeWireSession*>(data)->onRequestEvent(); }, this);
    if (!requestEvent_) {
        setUpFailed("add loop event", lastError());
        return;
    }
    reconnectTimer_ = pw_loop_add_timer(
        loop_, [](void* data, std::uint64_t) { static_cast<PipeWireSession*>(data)->onReconnectTimer(); }, this);
    if (!reconnectTimer_) {
        setUpFailed("add loop timer", lastError());
        return;
    }
    if (const int res = pw_thread_loop_start(threadLoop_); res < 0) {
        setUpFailed("start thread loop", res);
        return;
    }
    loopRunning_ = true;
    connect();
}

void PipeWireSession::setUpFailed(const char* step, int status) {
    if (!failure_) failure_ = SetupFailure{step, status};
}

void PipeWireSession::connect() {
    const std::function<void()> work = [this] {
        if (!addressSpaceFor(kContextHeadroom)) return setUpFailed("create context", -ENOMEM);
        errno = 0;
        context_ = pw_context_new(loop_, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
        if (!context_) return setUpFailed("create context", lastError());
        // No server (no socket, refused) is no failure of ours: the session is simply unconnected.
        if (const int res = openCore(true); res < 0 && isExhaustion(-res)) setUpFailed("connect to server", res);
    };
    Lock lock(*this);
    Request request{&work, false};
    requests_.push_back(&request);
    pw_loop_signal_event(loop_, requestEvent_);
    while (!request.done) pw_thread_loop_wait(threadLoop_);
    // The first answer holds every global; a second round trip brings the bound objects' info.
    // A server that accepts the connection and never answers is no server to capture from: the
    // commands must not start on a graph they will never see.
    const auto deadline = Clock::now() + kConnectTimeout;
    while (connected_ && !synced_ && !refused_ && !failure_ && Clock::now() < deadline)
        pw_thread_loop_timed_wait(threadLoop_, 1);
    if (connected_ && !synced_ && !refused_) setUpFailed("server did not answer", -ETIMEDOUT);
}

bool PipeWireSession::connected() {
    Lock lock(*this);
    return connected_ && !failure_;
}

std::optional<SetupFailure> PipeWireSession::setupFailure() {
    Lock lock(*this);
    return failure_;
}

int PipeWireSession::openCore(bool first) {
    errno = 0;
    core_ = pw_context_connect(context_, pw_properties_new(PW_KEY_APP_NAME, "vesko-audio", nullptr), 0);
    if (!core_) return lastError();
    connected_ = true;
    synced_ = false;
    syncRounds_ = 0;
    hooks_->coreListener = {};
    hooks_->registryListener = {};
    pw_core_add_listener(core_, &hooks_->coreListener, &hooks_->coreEvents, this);
    errno = 0;
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (!registry_) {
        // Counts as connected, so that a reconnection drops this core first; the first connection
        // fails with it.
        const int error = lastError();
        if (first) setUpFailed("get registry", error);
        serverLost();
        return error;
    }
    pw_registry_add_listener(registry_, &hooks_->registryListener, &hooks_->registryEvents, this);
    syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
    if (syncSeq_ < 0 && first) setUpFailed("sync with server", syncSeq_);
    return 0;
}

bool PipeWireSession::runOnLoop(const std::function<void()>& work, bool evenDisconnected) {
    Lock lock(*this);
    if (!loopRunning_) return false;  // nobody would ever do the work
    if ((!connected_ || failure_) && !evenDisconnected) return false;
    Request request{&work, false};
    requests_.push_back(&request);
    pw_loop_signal_event(loop_, requestEvent_);
    while (!request.done) pw_thread_loop_wait(threadLoop_);
    return true;
}

void PipeWireSession::addProcessListListener(Task listener) { listeners_.push_back(std::move(listener)); }

double PipeWireSession::clockRate() {
    Lock lock(*this);
    return clockRate_;
}

void PipeWireSession::addObserver(GraphObserver* observer) { observers_.push_back(observer); }

void PipeWireSession::removeObserver(GraphObserver* observer) { std::erase(observers_, observer); }

void PipeWireSession::scheduleGraphChanged() {
    if (graphChangedPending_) return;
    graphChangedPending_ = true;
    pw_loop_signal_event(loop_, graphChangedEvent_);
}

bool PipeWireSession::suspendNode(GlobalID id) {
    auto it = bound_.find(id);
    if (it == bound_.end() || !cache_.nodes().count(id)) return false;
    const spa_command suspend = SPA_NODE_COMMAND_INIT(SPA_NODE_COMMAND_Suspend);
    return pw_node_send_command(reinterpret_cast<pw_node*>(it->second->proxy), &suspend) >= 0;
}

void PipeWireSession::onGraphChangedEvent() {
    graphChangedPending_ = false;
    if (recorder_) {
        recorder_->settled(settledGeneration());
        recorder_->event("pass");
    }
    for (GraphObserver* observer : std::vector<GraphObserver*>(observers_)) observer->graphChanged();
}

void PipeWireSession::onRequestEvent() {
    std::vector<Request*> batch;
    batch.swap(requests_);
    for (Request* request : batch) {
        (*request->work)();
        request->done = true;
    }
    pw_thread_loop_signal(threadLoop_, false);
}

std::map<GlobalID, PipeWireSession::ClientFacts> PipeWireSession::factsOf(const std::vector<GlobalID>& clients) const {
    std::map<GlobalID, ClientFacts> facts;
    for (GlobalID client : clients) {
        if (client == 0) continue;
        auto it = cache_.clients().find(client);
        const bool known = it != cache_.clients().end() && it->second.infoKnown;
        facts[client] = known ? ClientFacts{true, cache_.pidOf(client), cache_.bundleOf(client)} : ClientFacts{};
    }
    return facts;
}

void PipeWireSession::notifyIfChanged(const std::map<GlobalID, ClientFacts>& before) {
    std::vector<GlobalID> clients;
    for (const auto& [id, facts] : before) clients.push_back(id);
    if (factsOf(clients) != before) notifyProcessList();
}

void PipeWireSession::notifyProcessList() {
    const std::uint64_t generation = ++generation_;
    PipeWireSession* self = this;
    mainQueueAsync([self, generation] {
        for (const Task& listener : std::vector<Task>(self->listeners_)) listener();
        // From here on the exclusion lists account for this process list: streams that waited for
        // it may be linked.
        self->settled_.store(generation, std::memory_order_release);
        pw_loop_signal_event(self->loop_, self->graphChangedEvent_);
    });
}

void PipeWireSession::onGlobal(GlobalID id, const char* type, const spa_dict* dict) {
    Properties props = toProperties(dict);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0 || std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        const bool isClient = std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0;
        auto bound = std::make_unique<Bound>();
        bound->session = this;
        bound->id = id;
        bound->proxy = static_cast<pw_proxy*>(
            pw_registry_bind(registry_, id, type, isClient ? PW_VERSION_CLIENT : PW_VERSION_NODE, 0));
        if (!bound->proxy) return;
        if (isClient) {
            cache_.putClient(id, ClientEntry{std::move(props)});
            if (recorder_) recorder_->client(id, cache_.clients().at(id));
            pw_client_add_listener(reinterpret_cast<pw_client*>(bound->proxy), &bound->listener,
                                   &hooks_->clientEvents, bound.get());
        } else {
            cache_.putNode(id, NodeEntry{std::move(props)});
            if (recorder_) recorder_->node(id, cache_.nodes().at(id));
            pw_node_add_listener(reinterpret_cast<pw_node*>(bound->proxy), &bound->listener, &hooks_->nodeEvents,
                                 bound.get());
        }
        bound_[id] = std::move(bound);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
        // The session manager's own: where streams were asked to play.
        const char* name = dict ? spa_dict_lookup(dict, PW_KEY_METADATA_NAME) : nullptr;
        if (!name || std::strcmp(name, "default") != 0) return;
        auto bound = std::make_unique<Bound>();
        bound->session = this;
        bound->id = id;
        bound->proxy = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, type, PW_VERSION_METADATA, 0));
        if (!bound->proxy) return;
        pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(bound->proxy), &bound->listener,
                                 &hooks_->metadataEvents, bound.get());
        bound_[id] = std::move(bound);
        return;
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        PortEntry port;
        port.node = toId(property(props, PW_KEY_NODE_ID));
        port.output = property(props, PW_KEY_PORT_DIRECTION) == "out";
        port.monitor = property(props, PW_KEY_PORT_MONITOR) == "true";
        port.audio = property(props, PW_KEY_FORMAT_DSP).find("audio") != std::string_view::npos;
        port.channel = property(props, PW_KEY_AUDIO_CHANNEL);
        port.name = property(props, PW_KEY_PORT_NAME);
        cache_.putPort(id, std::move(port));
        if (recorder_) recorder_->port(id, cache_.ports().at(id));
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
        cache_.putLink(id, LinkEntry{toId(property(props, PW_KEY_LINK_OUTPUT_NODE)),
                                     toId(property(props, PW_KEY_LINK_OUTPUT_PORT)),
                                     toId(property(props, PW_KEY_LINK_INPUT_NODE)),
                                     toId(property(props, PW_KEY_LINK_INPUT_PORT))});
        if (recorder_) recorder_->link(id, cache_.links().at(id));
    } else {
        return;
    }
    scheduleGraphChanged();
}

void PipeWireSession::onGlobalRemove(GlobalID id) {
    std::vector<GlobalID> affected{id};
    if (cache_.nodes().count(id)) affected.push_back(cache_.clientOf(id));
    const auto before = factsOf(affected);
    // The session manager moves a sink's streams elsewhere when it goes (a headset unplugged), and
    // the metadata need not say so: to the observers that is a move asked for.
    const bool sinkGone = cache_.isSink(id);
    bound_.erase(id);
    cache_.remove(id);
    if (recorder_) recorder_->event("remove", id);
    for (GraphObserver* observer : std::vector<GraphObserver*>(observers_)) observer->globalRemoved(id);
    if (sinkGone && synced_ && recorder_) recorder_->event("move", 0);
    if (sinkGone && synced_)
        for (GraphObserver* observer : std::vector<GraphObserver*>(observers_)) observer->moveRequested(0);
    notifyIfChanged(before);
    scheduleGraphChanged();
}

void PipeWireSession::onClientInfo(GlobalID id, const spa_dict* props) {
    auto it = cache_.clients().find(id);
    if (it == cache_.clients().end()) return;
    const auto before = factsOf({id});
    const bool first = !it->second.infoKnown;
    Properties properties = toProperties(props);
    const bool relay = isPulseRelayConnection(properties);
    cache_.putClient(id, ClientEntry{std::move(properties), true, it->second.generation, relay});
    if (recorder_) recorder_->client(id, cache_.clients().at(id));
    notifyIfChanged(before);
    if (first) cache_.setGeneration(id, generation_);
    if (first && recorder_) recorder_->event("generation", id, generation_);
    scheduleGraphChanged();
}

void PipeWireSession::onNodeInfo(GlobalID id, int state, const spa_dict* props) {
    auto it = cache_.nodes().find(id);
    if (it == cache_.nodes().end()) return;
    const auto before = factsOf({cache_.clientOf(id)});
    const bool first = !it->second.infoKnown;
    // Without props in this info the node keeps the ones it has.
    cache_.putNode(id, NodeEntry{props ? toProperties(props) : it->second.props, toState(state), true,
                                 it->second.generation});
    if (recorder_) recorder_->node(id, cache_.nodes().at(id));
    notifyIfChanged(before);
    if (first) cache_.setGeneration(id, generation_);
    if (first && recorder_) recorder_->event("generation", id, generation_);
    scheduleGraphChanged();
}

void PipeWireSession::onMetadata(GlobalID subject, const char* key, const char* value) {
    bool changed = false;
    if (!key) {
        // Every key of the subject removed.
        if (subject == 0) {
            changed = cache_.putDefaultSink("default.audio.sink", std::nullopt);
            changed |= cache_.putDefaultSink("default.configured.audio.sink", std::nullopt);
            if (recorder_) recorder_->defaultSink("default.audio.sink", std::nullopt);
            if (recorder_) recorder_->defaultSink("default.configured.audio.sink", std::nullopt);
        } else {
            changed = cache_.putStreamTarget(subject, "target.object", std::nullopt);
            changed |= cache_.putStreamTarget(subject, "target.node", std::nullopt);
            if (recorder_) recorder_->target(subject, "target.object", std::nullopt);
            if (recorder_) recorder_->target(subject, "target.node", std::nullopt);
        }
    } else if (const std::string_view name(key);
               subject == 0 && (name == "default.audio.sink" || name == "default.configured.audio.sink")) {
        const std::optional<std::string> sink = value ? nameInJson(value) : std::nullopt;
        changed = cache_.putDefaultSink(name, sink ? std::optional<std::string_view>(*sink) : std::nullopt);
        if (recorder_) recorder_->defaultSink(name, sink ? std::optional<std::string_view>(*sink) : std::nullopt);
    } else if (subject != 0 && (name == "target.object" || name == "target.node")) {
        changed = cache_.putStreamTarget(subject, name, value ? std::optional<std::string_view>(value) : std::nullopt);
        if (recorder_) recorder_->target(subject, name, value ? std::optional<std::string_view>(value) : std::nullopt);
    }
    // What the metadata held when it was first bound is no request to move.
    if (!changed || !synced_) return;
    if (recorder_) recorder_->event("move", subject);
    for (GraphObserver* observer : std::vector<GraphObserver*>(observers_)) observer->moveRequested(subject);
    scheduleGraphChanged();
}

void PipeWireSession::onCoreInfo(const char* version, const spa_dict* props) {
    if (version) serverMajor_ = std::atoi(version);
    if (version && recorder_) recorder_->event("major", static_cast<std::uint64_t>(serverMajor_));
    if (!props) return;
    if (const char* rate = spa_dict_lookup(props, "default.clock.rate")) {
        const double value = std::atof(rate);
        if (value > 0) clockRate_ = value;
    }
}

void PipeWireSession::onCoreDone(std::uint32_t id, int seq) {
    if (id != PW_ID_CORE || seq != syncSeq_ || synced_) return;
    if (++syncRounds_ < 2) {
        syncSeq_ = pw_core_sync(core_, PW_ID_CORE, syncSeq_);
        return;
    }
    synced_ = true;
    if (std::exchange(reconnecting_, false)) {
        if (recorder_) recorder_->event("back", static_cast<std::uint64_t>(serverMajor_));
        for (GraphObserver* observer : std::vector<GraphObserver*>(observers_)) observer->serverBack();
        notifyProcessList();
        scheduleGraphChanged();
    }
    pw_thread_loop_signal(threadLoop_, false);
}

void PipeWireSession::onCoreError(std::uint32_t id, int res) {
    // A server that refuses this client on its first connection has answered: the connection
    // stands (the permission says "denied"), it is just never synced.
    if (id == PW_ID_CORE && !synced_ && !reconnecting_ && (res == -EACCES || res == -EPERM)) {
        refused_ = true;
        pw_thread_loop_signal(threadLoop_, false);
        return;
    }
    // A broken pipe, or a reconnection the server refused before it synced.
    if (id == PW_ID_CORE && (res == -EPIPE || reconnecting_)) serverLost();
}

void PipeWireSession::serverLost() {
    if (!connected_) return;
    // Called from the core's own events: the core is dropped from the timer, not here.
    connected_ = false;
    synced_ = true;
    lostPending_ = true;
    // A refused reconnection waits its turn; a loss of a working connection is acted on at once.
    armTimer(loop_, reconnectTimer_, reconnecting_ ? kReconnectEveryNs : kReconnectFirstNs);
    reconnecting_ = false;
    pw_thread_loop_signal(threadLoop_, false);
}

void PipeWireSession::onReconnectTimer() {
    if (std::exchange(lostPending_, false)) {
        // Everything made on the lost core goes first, then what was known about its graph.
        for (GraphObserver* observer : std::vector<GraphObserver*>(observers_)) observer->serverLost();
        std::vector<GlobalID> clients;
        for (const auto& [id, client] : cache_.clients()) clients.push_back(id);
        const auto before = factsOf(clients);
        bound_.clear();
        cache_.clear();
        if (recorder_) recorder_->event("lost");
        notifyIfChanged(before);
        if (recorder_) recorder_->event("pass");
        for (GraphObserver* observer : std::vector<GraphObserver*>(observers_)) observer->graphChanged();
        spa_hook_remove(&hooks_->registryListener);
        spa_hook_remove(&hooks_->coreListener);
        if (registry_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        registry_ = nullptr;
        if (core_) pw_core_disconnect(core_);
        core_ = nullptr;
    }
    openCore(false);
    if (core_) {
        reconnecting_ = true;
    } else {
        armTimer(loop_, reconnectTimer_, kReconnectEveryNs);
    }
}

}  // namespace vesko::platform
