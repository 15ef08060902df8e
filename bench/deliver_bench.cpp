// deliver against memcpy of the same input bytes, measured in the same run. The write to stdout
// is replaced by a call that accepts everything, so only the downmix is measured.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/output.h"
#include "support/buffer_list.h"
#include "tap/system_tap.h"

namespace {

std::atomic<long> allocations{0};

ssize_t acceptAll(int, const void* bytes, std::size_t length) {
    benchmark::DoNotOptimize(bytes);
    return static_cast<ssize_t>(length);
}

// Buffers: the input of one callback. interleaved: one buffer of frames*channels floats;
// non-interleaved: `channels` buffers of `frames` floats each.
std::vector<vesko::testing::BufferShape> shapes(std::int64_t channels, std::int64_t frames, bool interleaved) {
    const std::size_t count = interleaved ? 1 : std::size_t(channels);
    const std::size_t perBuffer = interleaved ? std::size_t(frames * channels) : std::size_t(frames);
    std::vector<float> samples(perBuffer);
    for (std::size_t i = 0; i < perBuffer; ++i) samples[i] = float((i * 7919) % 2001) / 1000.0f - 1.0f;
    return std::vector<vesko::testing::BufferShape>(count, {samples, std::nullopt});
}

struct Input {
    Input(std::int64_t channels, std::int64_t frames, bool interleaved) : list(shapes(channels, frames, interleaved)) {}
    std::size_t bytes() const { return list.list().size() * list.list()[0].byteSize; }
    const float* samples(std::size_t buffer) const { return static_cast<const float*>(list.data(buffer)); }
    vesko::testing::BufferList list;
};

void runDeliver(benchmark::State& state, bool interleaved) {
    vesko::detail::writeFunction = acceptAll;
    const std::int64_t channels = state.range(0), frames = state.range(1);
    Input input(channels, frames, interleaved);
    vesko::SystemTap tap({});
    tap.deliver(input.list.list(), channels, interleaved);  // scratch grows once, before measuring
    const long before = allocations.load();
    for (auto _ : state) tap.deliver(input.list.list(), channels, interleaved);
    state.counters["allocs_per_call"] =
        benchmark::Counter(double(allocations.load() - before), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.bytes()));
}

void BM_DeliverInterleaved(benchmark::State& state) { runDeliver(state, true); }
void BM_DeliverNonInterleaved(benchmark::State& state) { runDeliver(state, false); }

// The reference: copying the same input bytes once.
void BM_MemcpyInterleaved(benchmark::State& state) {
    Input input(state.range(0), state.range(1), true);
    std::vector<char> destination(input.bytes());
    for (auto _ : state) {
        std::memcpy(destination.data(), input.samples(0), input.bytes());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.bytes()));
}
void BM_MemcpyNonInterleaved(benchmark::State& state) {
    Input input(state.range(0), state.range(1), false);
    std::vector<char> destination(input.bytes());
    const std::size_t each = input.list.list()[0].byteSize;
    for (auto _ : state) {
        for (std::size_t b = 0; b < input.list.list().size(); ++b)
            std::memcpy(destination.data() + b * each, input.samples(b), each);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.bytes()));
}

void layouts(benchmark::internal::Benchmark* b) {
    for (std::int64_t channels : {1, 2, 6})
        for (std::int64_t frames : {512, 4096}) b->Args({channels, frames});
}

BENCHMARK(BM_DeliverInterleaved)->Apply(layouts);
BENCHMARK(BM_MemcpyInterleaved)->Apply(layouts);
BENCHMARK(BM_DeliverNonInterleaved)->Apply(layouts);
BENCHMARK(BM_MemcpyNonInterleaved)->Apply(layouts);

}  // namespace

// Counts allocations; the standard operator delete frees malloc'd memory as it is.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

BENCHMARK_MAIN();
