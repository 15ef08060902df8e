// The two ends of a click-latency measurement, for bench/tap_scaling.py.
//
//   vesko-click-probe play [period-ms] [clicks]
//     A stereo playback stream into the default sink. Silence until SIGUSR1, then `clicks` clicks
//     `period-ms` apart, then silence until SIGINT/SIGTERM. Prints one line per click as it is
//     handed to the graph:
//       click <index> <now-ns> <callback-ns> <offset-frames> <rate> <delay> <queued> <buffered>
//     now-ns is the graph cycle's time (CLOCK_MONOTONIC) from pw_stream_get_time_n, callback-ns the
//     monotonic time when the cycle's buffer was filled, offset-frames where the click starts in
//     that buffer; delay (graph ticks), queued and buffered (frames) are the stream's own account of
//     how long its next sample takes to reach the sink.
//
//   vesko-click-probe read [threshold] [quiet-ms]
//     Reads raw mono f32 at 48 kHz from stdin until end of file and prints one line per onset:
//       onset <sample-index> <arrival-ns>
//     arrival-ns is CLOCK_MONOTONIC right after the read() that brought the onset's sample, that is
//     when the bytes reached this side of the pipe. An onset is the first sample above `threshold`
//     (absolute) after at least `quiet-ms` below it. At the end: `bytes <n> reads <n>`.
//
// The sample loop of `read` is a plain scan, so the reader itself costs next to nothing.
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kChannels = 2;
// One millisecond at full scale but for headroom: loud against the quiet background streams.
constexpr std::uint32_t kClickFrames = 48;
constexpr float kClickLevel = 0.8f;

std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// ---- play ------------------------------------------------------------------------------------

struct ClickRecord {
    std::int64_t now = 0;
    std::int64_t callback = 0;
    std::uint32_t offset = 0;
    std::uint32_t rate = 0;
    std::int64_t delay = 0;
    std::uint64_t queued = 0;
    std::uint64_t buffered = 0;
};

std::atomic<bool> startClicks{false};

struct Player {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    std::uint64_t periodFrames = 0;
    std::uint32_t clicks = 0;
    // Real-time thread: where the schedule stands. Filled before the stream connects.
    bool started = false;
    std::uint64_t untilNext = 0;    // frames before the next click starts
    std::uint32_t clickLeft = 0;    // frames of the current click still to write
    std::uint32_t emitted = 0;
    std::vector<ClickRecord> records;  // sized up front: the real-time thread only writes slots
    std::atomic<std::uint32_t> published{0};
    std::uint32_t printed = 0;      // main loop
};

void onProcess(void* data) {
    auto* p = static_cast<Player*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(p->stream);
    if (!b) return;
    spa_data& d = b->buffer->datas[0];
    auto* out = static_cast<float*>(d.data);
    if (!out) {
        pw_stream_queue_buffer(p->stream, b);
        return;
    }
    const std::uint32_t stride = sizeof(float) * kChannels;
    std::uint32_t frames = d.maxsize / stride;
    if (b->requested) frames = std::min<std::uint32_t>(frames, std::uint32_t(b->requested));

    if (!p->started && startClicks.load(std::memory_order_relaxed)) {
        p->started = true;
        p->untilNext = 0;
    }
    pw_time time{};
    bool timeRead = false;
    for (std::uint32_t f = 0; f < frames; ++f) {
        if (p->started && p->emitted < p->clicks) {
            if (p->untilNext == 0) {
                if (!timeRead) {
                    pw_stream_get_time_n(p->stream, &time, sizeof time);
                    timeRead = true;
                }
                ClickRecord& r = p->records[p->emitted];
                r.now = time.now;
                r.callback = monotonicNs();
                r.offset = f;
                r.rate = time.rate.num == 1 ? time.rate.denom : 0;
                r.delay = time.delay;
                r.queued = time.queued;
                r.buffered = time.buffered;
                p->published.store(++p->emitted, std::memory_order_release);
                p->clickLeft = kClickFrames;
                p->untilNext = p->periodFrames;
            }
            --p->untilNext;
        }
        float value = 0.0f;
        if (p->clickLeft > 0) {
            value = kClickLevel;
            --p->clickLeft;
        }
        for (std::uint32_t c = 0; c < kChannels; ++c) out[f * kChannels + c] = value;
    }
    d.chunk->offset = 0;
    d.chunk->stride = int(stride);
    d.chunk->size = frames * stride;
    pw_stream_queue_buffer(p->stream, b);
}

void printNewClicks(Player& p) {
    const std::uint32_t upTo = p.published.load(std::memory_order_acquire);
    for (; p.printed < upTo; ++p.printed) {
        const ClickRecord& r = p.records[p.printed];
        std::printf("click %u %lld %lld %u %u %lld %llu %llu\n", p.printed, static_cast<long long>(r.now),
                    static_cast<long long>(r.callback), r.offset, r.rate, static_cast<long long>(r.delay),
                    static_cast<unsigned long long>(r.queued), static_cast<unsigned long long>(r.buffered));
    }
    std::fflush(stdout);
}

int play(int argc, char** argv) {
    Player p;
    const double periodMs = argc > 2 ? std::atof(argv[2]) : 500.0;
    p.clicks = argc > 3 ? std::uint32_t(std::atoi(argv[3])) : 20;
    p.periodFrames = std::uint64_t(periodMs * kRate / 1000.0);
    if (p.periodFrames <= kClickFrames || p.clicks == 0) {
        std::fprintf(stderr, "play: period must exceed the click, clicks > 0\n");
        return 2;
    }
    p.records.resize(p.clicks);

    pw_init(&argc, &argv);
    p.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(p.loop);
    auto quit = [](void* data, int) { pw_main_loop_quit(static_cast<Player*>(data)->loop); };
    pw_loop_add_signal(loop, SIGINT, quit, &p);
    pw_loop_add_signal(loop, SIGTERM, quit, &p);
    pw_loop_add_signal(loop, SIGUSR1, [](void*, int) { startClicks.store(true); }, &p);
    spa_source* printer = pw_loop_add_timer(loop, [](void* data, std::uint64_t) { printNewClicks(*static_cast<Player*>(data)); }, &p);
    timespec every{0, 50'000'000};
    pw_loop_update_timer(loop, printer, &every, &every, false);

    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.process = onProcess;
    p.stream = pw_stream_new_simple(loop, "vesko-click",
                                    pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                                      PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME, "vesko-click", PW_KEY_NODE_NAME, "vesko-click",
                                                      PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr),
                                    &events, &p);
    std::uint8_t buffer[1024];
    spa_pod_builder builder;
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = kRate;
    info.channels = kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(p.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
        std::fprintf(stderr, "play: cannot connect the stream\n");
        return 1;
    }
    pw_main_loop_run(p.loop);
    printNewClicks(p);
    pw_stream_destroy(p.stream);
    pw_main_loop_destroy(p.loop);
    pw_deinit();
    return 0;
}

// ---- read ------------------------------------------------------------------------------------

int readMode(int argc, char** argv) {
    const float threshold = argc > 2 ? float(std::atof(argv[2])) : 0.25f;
    const double quietMs = argc > 3 ? std::atof(argv[3]) : 100.0;
    const auto quietSamples = std::uint64_t(quietMs * kRate / 1000.0);

    std::vector<char> bytes(1 << 16);
    std::size_t carried = 0;  // bytes of an incomplete sample from the previous read
    std::uint64_t index = 0, quietRun = quietSamples, total = 0, reads = 0;
    std::string lines;
    for (;;) {
        const ssize_t n = ::read(0, bytes.data() + carried, bytes.size() - carried);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::int64_t arrival = monotonicNs();
        ++reads;
        total += std::uint64_t(n);
        const std::size_t have = carried + std::size_t(n);
        const std::size_t samples = have / sizeof(float);
        for (std::size_t i = 0; i < samples; ++i, ++index) {
            float value;
            std::memcpy(&value, bytes.data() + i * sizeof(float), sizeof value);
            if (std::fabs(value) > threshold) {
                if (quietRun >= quietSamples) {
                    char line[64];
                    std::snprintf(line, sizeof line, "onset %llu %lld\n", static_cast<unsigned long long>(index),
                                  static_cast<long long>(arrival));
                    lines += line;
                }
                quietRun = 0;
            } else {
                ++quietRun;
            }
        }
        carried = have - samples * sizeof(float);
        std::memmove(bytes.data(), bytes.data() + samples * sizeof(float), carried);
    }
    // Printed at the end: nothing competes with the reading meanwhile.
    std::fputs(lines.c_str(), stdout);
    std::printf("bytes %llu reads %llu\n", static_cast<unsigned long long>(total), static_cast<unsigned long long>(reads));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "play") return play(argc, argv);
    if (mode == "read") return readMode(argc, argv);
    std::fprintf(stderr, "usage: %s play [period-ms] [clicks] | read [threshold] [quiet-ms]\n", argv[0]);
    return 2;
}
