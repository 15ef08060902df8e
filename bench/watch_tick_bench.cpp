// One watch tick over the simulated system, at several catalogue sizes. The set of inputs stays
// the same from tick to tick, so this is the steady state: one catalogue read, one 'piri' read per
// process, the sort and the comparison, no write. The simulator's journal is off.
//
//   build/bench/vesko-bench --benchmark_filter=WatchTick
//
// Per-process cost is the time per tick divided by the process count (the "perProcess" counter).
#include <benchmark/benchmark.h>

#include "common/output.h"
#include "platform/sim/simulator.h"
#include "watch/watch.h"

namespace {

ssize_t discardWrite(int, const void*, std::size_t size) { return static_cast<ssize_t>(size); }

void WatchTick(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    vesko::sim::reset();
    vesko::sim::keepJournal(false);
    std::vector<vesko::sim::Process> processes;
    processes.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // One in ten records; pids in no particular order, so the sort has work to do.
        const auto pid = static_cast<std::int32_t>(1000 + (i * 7919u) % 1000003u);
        processes.emplace_back(2000 + i, pid, "com.example.app" + std::to_string(i), i % 10 == 0 ? 1u : 0u);
    }
    vesko::sim::setProcesses(std::move(processes));
    vesko::detail::writeFunction = &discardWrite;

    vesko::InputWatch watch({"com.example.excluded"});
    watch.tick();  // the first tick writes; the rest compare equal
    for (auto _ : state) watch.tick();

    state.counters["perProcess"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    vesko::detail::writeFunction = &::write;
    vesko::sim::reset();
}
BENCHMARK(WatchTick)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
