// vesko-error-player: a playback client whose stream fails the way an application's does. It plays
// a tone on a pw_stream into the default sink and, when asked, puts the stream into the error
// state as a player that gave up does (a decoder that failed): pw_stream_set_error(), then it
// stops the stream. The server holds the error against the node and fails its next state change
// with it, so the node's info reads state "error" ("error changing node state: Input/output
// error") on PipeWire 0.3.65 and 1.4.2 alike; pw_stream_set_error() alone leaves it "running" on
// both. Later it can disconnect the stream, and it exits when asked to; until then the stream
// stays in error.
//
//   vesko-error-player [--name NAME] [--id APP_ID] [--frequency HZ] [--amplitude PEAK]
//                      [--error-after S] [--disconnect-after S] [--exit-after S]
//
// Times count from the start, in seconds (fractions allowed); an absent one never comes. It writes
// one line to stdout at each step: "node ID" once the server gave the stream its node, "error",
// "disconnected". SIGINT and SIGTERM end it.
//
// Threads: the main loop runs the timers, the stream's state events and the signals; the stream's
// process callback runs on its data thread (PW_STREAM_FLAG_RT_PROCESS) and touches only the phase.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;

struct Player {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    double frequency = 440;
    double amplitude = 0.25;
    double phase = 0;  // data thread only
    bool nodeTold = false;
    bool connected = true;
};

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Data thread: one buffer of the tone on every channel.
void onProcess(void* data) {
    auto* player = static_cast<Player*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(player->stream);
    if (!buffer) return;
    spa_data& out = buffer->buffer->datas[0];
    auto* samples = static_cast<float*>(out.data);
    if (!samples) return;
    const std::uint32_t stride = sizeof(float) * kChannels;
    std::uint32_t frames = out.maxsize / stride;
    if (buffer->requested) frames = std::min<std::uint32_t>(frames, static_cast<std::uint32_t>(buffer->requested));
    const double step = 2 * M_PI * player->frequency / kRate;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto value = static_cast<float>(player->amplitude * std::sin(player->phase));
        for (int c = 0; c < kChannels; ++c) samples[i * kChannels + c] = value;
        player->phase = std::fmod(player->phase + step, 2 * M_PI);
    }
    out.chunk->offset = 0;
    out.chunk->stride = static_cast<std::int32_t>(stride);
    out.chunk->size = frames * stride;
    pw_stream_queue_buffer(player->stream, buffer);
}

// Main loop thread.
void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* player = static_cast<Player*>(data);
    if (!player->nodeTold && (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)) {
        player->nodeTold = true;
        say("node " + std::to_string(pw_stream_get_node_id(player->stream)));
    }
    if (state == PW_STREAM_STATE_ERROR)
        std::fprintf(stderr, "vesko-error-player: stream in error: %s\n", error ? error : "");
}

pw_stream_events streamEvents() {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.process = onProcess;
    return events;
}
const pw_stream_events kStreamEvents = streamEvents();

// Main loop thread, for the three timers.
void onError(void* data, std::uint64_t) {
    auto* player = static_cast<Player*>(data);
    pw_stream_set_error(player->stream, -EIO, "decoder failed");
    // The server only keeps the error and fails the node's next state change with it: the stream
    // is labelled "error" once it is paused, as a player that gave up stops its stream.
    pw_stream_set_active(player->stream, false);
    say("error");
}
void onDisconnect(void* data, std::uint64_t) {
    auto* player = static_cast<Player*>(data);
    if (!player->connected) return;
    pw_stream_disconnect(player->stream);
    player->connected = false;
    say("disconnected");
}
void onExit(void* data, std::uint64_t) { pw_main_loop_quit(static_cast<Player*>(data)->loop); }
void onSignal(void* data, int) { pw_main_loop_quit(static_cast<Player*>(data)->loop); }

void after(pw_loop* loop, std::optional<double> seconds, void (*callback)(void*, std::uint64_t), Player* player) {
    if (!seconds) return;
    spa_source* timer = pw_loop_add_timer(loop, callback, player);
    timespec value{};
    value.tv_sec = static_cast<time_t>(*seconds);
    value.tv_nsec = static_cast<long>((*seconds - static_cast<double>(value.tv_sec)) * 1e9);
    if (value.tv_sec == 0 && value.tv_nsec == 0) value.tv_nsec = 1;  // 0 would disarm it
    pw_loop_update_timer(loop, timer, &value, nullptr, false);
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: vesko-error-player [--name NAME] [--id APP_ID] [--frequency HZ] [--amplitude PEAK]\n"
                 "                          [--error-after S] [--disconnect-after S] [--exit-after S]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    Player player;
    std::string name = "error-player", id;
    std::optional<double> errorAfter, disconnectAfter, exitAfter;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) usage();
        const char* value = argv[++i];
        char* end = nullptr;
        const double number = std::strtod(value, &end);
        const bool numeric = end != value && *end == '\0' && number >= 0;
        if (option == "--name") name = value;
        else if (option == "--id") id = value;
        else if (option == "--frequency" && numeric) player.frequency = number;
        else if (option == "--amplitude" && numeric) player.amplitude = number;
        else if (option == "--error-after" && numeric) errorAfter = number;
        else if (option == "--disconnect-after" && numeric) disconnectAfter = number;
        else if (option == "--exit-after" && numeric) exitAfter = number;
        else usage();
    }

    pw_init(&argc, &argv);
    player.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(player.loop);
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                             PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME, name.c_str(),
                                             PW_KEY_NODE_NAME, name.c_str(), nullptr);
    if (!id.empty()) pw_properties_set(props, PW_KEY_APP_ID, id.c_str());
    player.stream = pw_stream_new_simple(loop, name.c_str(), props, &kStreamEvents, &player);

    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = kRate;
    info.channels = kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(player.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
        std::fprintf(stderr, "vesko-error-player: cannot connect the stream\n");
        return 1;
    }
    after(loop, errorAfter, onError, &player);
    after(loop, disconnectAfter, onDisconnect, &player);
    after(loop, exitAfter, onExit, &player);
    pw_loop_add_signal(loop, SIGINT, onSignal, &player);
    pw_loop_add_signal(loop, SIGTERM, onSignal, &player);

    pw_main_loop_run(player.loop);
    pw_stream_destroy(player.stream);
    pw_main_loop_destroy(player.loop);
    pw_deinit();
    return 0;
}
