#pragma once
// The program's one connection to the PipeWire server, served by a private PipeWire thread.
//
// Thread contract:
//  - instance(), read(), runOnLoop(), addProcessListListener(): main thread.
//  - The PipeWire thread keeps the graph cache, binds clients and nodes to learn their properties
//    and state, and tells observers (the taps) when the graph changed. It never touches program
//    state: process-list notifications hop to the main queue with mainQueueAsync.
//  - The main thread reads the cache only inside read(), under the thread loop's lock, and asks for
//    PipeWire work only through runOnLoop(), which runs it on the PipeWire thread and waits.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/pipewire/graph_cache.h"
#include "platform/pipewire/graph_record.h"
#include "platform/queues.h"
#include "platform/system.h"

struct pw_thread_loop;
struct pw_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct spa_source;
struct spa_dict;

namespace vesko::platform {

// Someone on the PipeWire thread who follows the graph (a tap keeping its links).
class GraphObserver {
public:
    virtual ~GraphObserver() = default;
    // PipeWire thread, after a batch of changes or a settled process-list notification.
    virtual void graphChanged() = 0;
    // PipeWire thread, at once when a global goes away (its id may soon be reused).
    virtual void globalRemoved(GlobalID id) = 0;
    // PipeWire thread: the server went away (the core is about to be dropped: release every proxy
    // and filter made on it now), and a new connection to a server is synced.
    virtual void serverLost() {}
    virtual void serverBack() {}
    // PipeWire thread: the session manager has just been asked to move `stream` to another node
    // (its target changed in the metadata), or, when `stream` is 0, any stream may be moved (the
    // default sink changed, or a sink went away). The cache already holds the new target.
    virtual void moveRequested(GlobalID stream) { (void)stream; }
};

class PipeWireSession {
public:
    // Main thread. The process's session, connected on first use and never destroyed (exit may
    // run while its thread still does).
    static PipeWireSession& instance();

    // Main thread. False when no server answered, or the server has gone away since (until a server
    // answers again: the session keeps trying to reconnect), or the session could not be set up.
    bool connected();

    // Main thread. The step that kept the session from being set up (a thread, descriptor or memory
    // that could not be had; a server that accepted the connection but did not finish its first
    // round trip in time) with its negative errno; nothing when it was set up, or simply found no
    // server. Such a session stays unconnected for good.
    std::optional<SetupFailure> setupFailure();

    // Main thread. Runs `reader` on the cache under the lock; returns its result.
    template <class Reader>
    auto read(Reader&& reader) {
        Lock lock(*this);
        return reader(static_cast<const GraphCache&>(cache_));
    }

    // Main thread. Runs `work` on the PipeWire thread and waits for it. False (and `work` not run)
    // when the session is not connected, unless `evenDisconnected`.
    bool runOnLoop(const std::function<void()>& work, bool evenDisconnected = false);

    // Main thread. `listener` runs on the main queue whenever a client becomes known, goes away,
    // or its pid or bundle changes. Never removed.
    void addProcessListListener(Task listener);

    // The graph's clock rate as the server announces it.
    double clockRate();
    // PipeWire thread: the major version of the server (0 for 0.3), as it announces it.
    int serverMajor() const { return serverMajor_; }

    // PipeWire thread only: for the taps.
    pw_core* core() { return core_; }
    pw_loop* loop() { return loop_; }
    const GraphCache& cache() const { return cache_; }
    std::uint64_t settledGeneration() const { return settled_.load(std::memory_order_acquire); }
    void addObserver(GraphObserver* observer);
    void removeObserver(GraphObserver* observer);
    // Asks for graphChanged() on every observer soon, once per batch.
    void scheduleGraphChanged();
    // Asks the server to suspend node `id` (it starts again at once when it is linked and wanted).
    // False when the node is not bound.
    bool suspendNode(GlobalID id);

    struct Bound;  // a bound client or node, with its listeners

private:
    PipeWireSession();
    void connect();

    class Lock {
    public:
        explicit Lock(PipeWireSession& session);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        PipeWireSession& session_;
    };

    // PipeWire thread.
    void onGlobal(GlobalID id, const char* type, const spa_dict* props);
    void onGlobalRemove(GlobalID id);
    void onClientInfo(GlobalID id, const spa_dict* props);
    void onNodeInfo(GlobalID id, int state, const spa_dict* props);
    void onCoreDone(std::uint32_t id, int seq);
    void onCoreError(std::uint32_t id, int res);
    void onCoreInfo(const char* version, const spa_dict* props);
    void onMetadata(GlobalID subject, const char* key, const char* value);
    void onGraphChangedEvent();
    void onRequestEvent();
    // Notes which clients' pid or bundle the caller is about to change; notifyIfChanged compares.
    struct ClientFacts;
    std::map<GlobalID, ClientFacts> factsOf(const std::vector<GlobalID>& clients) const;
    void notifyIfChanged(const std::map<GlobalID, ClientFacts>& before);
    void notifyProcessList();
    void serverLost();
    // PipeWire thread, from the reconnect timer: drops what is left of a lost connection, then
    // tries a new one.
    void onReconnectTimer();
    // PipeWire thread. Connects a new core; the negative errno of the failed step, 0 when it is
    // connected. Only the `first` connection's failures are the session's setup failure.
    int openCore(bool first);
    // Constructor, or the PipeWire thread on the first connection: remembers the failed step.
    void setUpFailed(const char* step, int status);

    // Main thread only.
    std::vector<Task> listeners_;

    pw_thread_loop* threadLoop_ = nullptr;  // set by the constructor only
    bool loopRunning_ = false;              // ditto: the thread loop's thread was started
    pw_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    spa_source* graphChangedEvent_ = nullptr;
    spa_source* requestEvent_ = nullptr;
    spa_source* reconnectTimer_ = nullptr;
    bool lostPending_ = false;   // a lost core waits to be dropped
    bool reconnecting_ = false;  // the core is a reconnection, not yet synced

    // Under the lock.
    GraphCache cache_;
    std::map<GlobalID, std::unique_ptr<Bound>> bound_;
    std::vector<GraphObserver*> observers_;
    struct Request {
        const std::function<void()>* work;
        bool done;
    };
    std::vector<Request*> requests_;
    bool connected_ = false;
    std::optional<SetupFailure> failure_;
    bool synced_ = false;
    bool refused_ = false;  // the server answered the first connection with a refusal
    int syncSeq_ = -1;
    int syncRounds_ = 0;
    bool graphChangedPending_ = false;
    double clockRate_ = 48000;
    int serverMajor_ = 0;
    std::uint64_t generation_ = 0;  // process-list notifications posted
    std::atomic<std::uint64_t> settled_{0};  // ... and handled on the main queue

    struct Hooks;
    std::unique_ptr<Hooks> hooks_;
    // PipeWire thread. Null unless VESKO_GRAPH_RECORD names a file (graph_record.h).
    std::unique_ptr<GraphRecorder> recorder_;
};

}  // namespace vesko::platform
