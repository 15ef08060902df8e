// The graph model's questions at 10, 100 and 1000 clients, each with the objects a desktop's
// clients have: a stereo playback stream node with its ports, linked into the sink and into the
// tap's capture node; every tenth client also records the microphone.
//
//   PlaybackLinks  the tap's plan: which playback ports feed which capture input
//   ProcessList    what a process-list notification costs the main thread: every known client's
//                  pid and bundle (the tap's exclusions) and whether it records (watch)
//   StreamEvent    one stream appearing and going away again, with what the program does for it:
//                  the cache updated, the owner's pid and bundle compared before and after, the
//                  plan made anew, and the process list read again because the bundle changed
//                  (the stream carries the application.id its client lacks)
//
//   bench/ratios.py build/bench/vesko-graph-bench
//
// The perClient counter is the time divided by the client count: flat from 10 to 1000 clients
// when the work is linear in the graph.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/pipewire/graph_cache.h"

namespace {

using vesko::platform::ClientEntry;
using vesko::platform::GlobalID;
using vesko::platform::GraphCache;
using vesko::platform::LinkEntry;
using vesko::platform::NodeEntry;
using vesko::platform::NodeState;
using vesko::platform::PortEntry;
using vesko::platform::Properties;

constexpr std::uint64_t kSettled = std::numeric_limits<std::uint64_t>::max();

// A graph as the registry fills it: ids handed out in order, properties as PipeWire sets them.
struct Graph {
    GraphCache cache;
    GlobalID next = 30;  // the server's own objects come first
    GlobalID sink = 0, sinkLeft = 0, sinkRight = 0;
    GlobalID mic = 0, micPort = 0;
    GlobalID tap = 0, tapLeft = 0, tapRight = 0;
    GlobalID eventClient = 0;
    std::set<GlobalID> excluded;
    std::size_t clients = 0;

    GlobalID client(std::size_t i, Properties extra = {}) {
        const GlobalID id = next++;
        const std::string pid = std::to_string(2000 + i);
        Properties props{{"application.name", "Application " + std::to_string(i)},
                         {"application.process.binary", "app" + std::to_string(i)},
                         {"application.process.host", "desk"},
                         {"application.process.id", pid},
                         {"application.process.user", "user"},
                         {"application.language", "en_US.UTF-8"},
                         {"core.name", "pipewire-user-" + pid},
                         {"core.version", "0.3.65"},
                         {"module.id", "2"},
                         {"object.id", std::to_string(id)},
                         {"object.serial", std::to_string(id + 100)},
                         {"pipewire.access", "unrestricted"},
                         {"pipewire.protocol", "protocol-native"},
                         {"pipewire.sec.gid", "1000"},
                         {"pipewire.sec.pid", pid},
                         {"pipewire.sec.uid", "1000"}};
        props.merge(extra);
        cache.putClient(id, ClientEntry{std::move(props), true, 0});
        return id;
    }

    GlobalID node(GlobalID owner, const std::string& mediaClass, const std::string& name, Properties extra = {},
                  NodeState state = NodeState::running) {
        const GlobalID id = next++;
        Properties props{{"client.id", std::to_string(owner)},
                         {"factory.id", "7"},
                         {"media.category", "Playback"},
                         {"media.class", mediaClass},
                         {"media.type", "Audio"},
                         {"node.name", name},
                         {"object.id", std::to_string(id)},
                         {"object.serial", std::to_string(id + 100)},
                         {"stream.is-live", "true"},
                         {"node.latency", "1024/48000"},
                         {"node.rate", "1/48000"}};
        if (owner == 0) props.erase("client.id");
        props.merge(extra);
        cache.putNode(id, NodeEntry{std::move(props), state, true, 0});
        return id;
    }

    GlobalID port(GlobalID owner, bool output, const std::string& channel, const std::string& name,
                  bool monitor = false) {
        const GlobalID id = next++;
        cache.putPort(id, PortEntry{owner, output, monitor, true, channel, name});
        return id;
    }

    void link(GlobalID fromNode, GlobalID fromPort, GlobalID toNode, GlobalID toPort) {
        cache.putLink(next++, LinkEntry{fromNode, fromPort, toNode, toPort});
    }

    explicit Graph(std::size_t count) : clients(count) {
        const GlobalID server = client(0, {{"application.name", "WirePlumber"}});
        sink = node(server, "Audio/Sink", "test-sink");
        sinkLeft = port(sink, false, "FL", "playback_FL");
        sinkRight = port(sink, false, "FR", "playback_FR");
        port(sink, true, "FL", "monitor_FL", true);
        port(sink, true, "FR", "monitor_FR", true);
        mic = node(server, "Audio/Source/Virtual", "test-mic");
        micPort = port(mic, true, "MONO", "capture_MONO");
        const GlobalID self = client(1, {{"application.name", "vesko-audio"}});
        tap = node(self, "Stream/Input/Audio", "vesko-audio-tap");
        tapLeft = port(tap, false, "FL", "input_FL");
        tapRight = port(tap, false, "FR", "input_FR");

        for (std::size_t i = 0; i < count; ++i) {
            // The bundle comes from the client's application.id, from its stream's, or from the
            // binary alone, a third each.
            Properties clientExtra, nodeExtra;
            if (i % 3 == 0) clientExtra["application.id"] = "org.example.client" + std::to_string(i);
            if (i % 3 == 1) nodeExtra["application.id"] = "org.example.stream" + std::to_string(i);
            const GlobalID owner = client(10 + i, std::move(clientExtra));
            if (i % 10 == 5) excluded.insert(owner);
            const GlobalID stream = node(owner, "Stream/Output/Audio", "stream" + std::to_string(i), std::move(nodeExtra));
            const GlobalID left = port(stream, true, "FL", "output_FL");
            const GlobalID right = port(stream, true, "FR", "output_FR");
            link(stream, left, sink, sinkLeft);
            link(stream, right, sink, sinkRight);
            if (!excluded.count(owner)) {
                link(stream, left, tap, tapLeft);
                link(stream, right, tap, tapRight);
            }
            if (i % 10 == 0) {
                const GlobalID recorder = node(owner, "Stream/Input/Audio", "recorder" + std::to_string(i),
                                               {{"media.category", "Capture"}});
                const GlobalID input = port(recorder, false, "MONO", "input_MONO");
                link(mic, micPort, recorder, input);
            }
        }
        // A client with no stream yet, whose stream will carry its bundle.
        eventClient = client(10 + count);
    }
};

struct Facts {
    std::optional<std::int32_t> pid;
    std::string bundle;
    bool operator==(const Facts&) const = default;
};

Facts factsOf(const GraphCache& cache, GlobalID client) { return {cache.pidOf(client), cache.bundleOf(client)}; }

// What the main thread reads on a process-list notification: audioProcesses() for the tap's
// exclusions, recordsInput() per process for watch.
std::size_t processList(const GraphCache& cache) {
    std::size_t recording = 0;
    for (GlobalID client : cache.knownClients()) {
        benchmark::DoNotOptimize(cache.pidOf(client));
        std::string bundle = cache.bundleOf(client);
        benchmark::DoNotOptimize(bundle);
        recording += cache.runsInput(client) ? 1 : 0;
    }
    return recording;
}

void perClient(benchmark::State& state, std::size_t clients) {
    state.counters["perClient"] = benchmark::Counter(static_cast<double>(clients),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void PlaybackLinks(benchmark::State& state) {
    const Graph graph(static_cast<std::size_t>(state.range(0)));
    std::size_t planned = 0;
    for (auto _ : state) {
        auto links = graph.cache.playbackLinks(graph.excluded, kSettled);
        planned = links.size();
        benchmark::DoNotOptimize(links);
    }
    state.counters["links"] = static_cast<double>(planned);
    perClient(state, graph.clients);
}

void ProcessList(benchmark::State& state) {
    const Graph graph(static_cast<std::size_t>(state.range(0)));
    std::size_t recording = 0;
    for (auto _ : state) recording = processList(graph.cache);
    state.counters["recording"] = static_cast<double>(recording);
    perClient(state, graph.clients);
}

void StreamEvent(benchmark::State& state) {
    Graph graph(static_cast<std::size_t>(state.range(0)));
    GraphCache& cache = graph.cache;
    const GlobalID client = graph.eventClient;
    const GlobalID node = graph.next, left = node + 1, right = node + 2;
    const GlobalID links[] = {node + 3, node + 4, node + 5, node + 6};
    NodeEntry entry{{{"client.id", std::to_string(client)},
                     {"media.class", "Stream/Output/Audio"},
                     {"node.name", "newcomer"},
                     {"application.id", "org.example.newcomer"}},
                    NodeState::running,
                    true,
                    0};
    std::size_t notifications = 0;
    // The session compares the owner's facts around each change; a change reaches the main thread.
    auto changed = [&](const Facts& before) {
        if (factsOf(cache, client) == before) return;
        ++notifications;
        benchmark::DoNotOptimize(processList(cache));
    };
    auto replan = [&] { benchmark::DoNotOptimize(cache.playbackLinks(graph.excluded, kSettled)); };

    for (auto _ : state) {
        Facts before = factsOf(cache, client);
        cache.putNode(node, entry);
        cache.putPort(left, PortEntry{node, true, false, true, "FL", "output_FL"});
        cache.putPort(right, PortEntry{node, true, false, true, "FR", "output_FR"});
        cache.putLink(links[0], LinkEntry{node, left, graph.sink, graph.sinkLeft});
        cache.putLink(links[1], LinkEntry{node, right, graph.sink, graph.sinkRight});
        changed(before);
        replan();  // the tap links the newcomer
        cache.putLink(links[2], LinkEntry{node, left, graph.tap, graph.tapLeft});
        cache.putLink(links[3], LinkEntry{node, right, graph.tap, graph.tapRight});

        before = factsOf(cache, client);
        for (GlobalID link : links) cache.remove(link);
        cache.remove(left);
        cache.remove(right);
        cache.remove(node);
        changed(before);
        replan();
    }
    state.counters["notifications"] = benchmark::Counter(static_cast<double>(notifications), benchmark::Counter::kAvgIterations);
    perClient(state, graph.clients);
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond); }

BENCHMARK(PlaybackLinks)->Apply(sizes);
BENCHMARK(ProcessList)->Apply(sizes);
BENCHMARK(StreamEvent)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
