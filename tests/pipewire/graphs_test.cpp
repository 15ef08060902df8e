// The helper's `tap` over the routes sound takes through a PipeWire graph, against the private
// server with pipewire-pulse: streams that move between sinks of other layouts, virtual sinks that
// play on into real ones, and links taken away by other clients. Pulse (paplay, pactl) and ALSA
// (aplay through pipewire-alsa) clients take part.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pipewire/audio_clients.h"
#include "pipewire/private_server.h"
#include "pipewire/signal_check.h"
#include "process/child_process.h"

namespace vesko::pipewire_test {
namespace {

using namespace std::chrono_literals;
namespace harness = vesko::testing;
using harness::ChildOptions;
using harness::ChildProcess;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000;

// Runs a command line to its end; its stdout.
std::string run(std::vector<std::string> argv) {
    argv[0] = harness::which(argv[0]);
    ChildProcess child(std::move(argv));
    child.waitExit();
    return child.out();
}

pid_t serverPid() {
    std::ifstream in(harness::privateServer().directory() + "/pipewire.pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
}

bool serverAlive() { return ::kill(serverPid(), 0) == 0; }

// The running server's version ("1.4.2"), from its core object.
std::string serverVersion() {
    const std::string info = run({"pw-cli", "info", "0"});
    const std::string key = "version: \"";
    const auto begin = info.find(key);
    if (begin == std::string::npos) return "";
    const auto from = begin + key.size();
    return info.substr(from, info.find('"', from) - from);
}

// The private server is a PipeWire 0.3 (Debian 12's), not a 1.x.
bool onPipeWire03() { return serverVersion().starts_with("0."); }

std::string toneFile(double frequency, double amplitude) {
    static std::map<double, std::string> files;
    auto& path = files[frequency * 1000 + amplitude];
    if (path.empty()) {
        path = harness::scratchDirectory() + "/tone-" + std::to_string(int(frequency)) + "-" +
               std::to_string(int(amplitude * 1000)) + ".wav";
        harness::writeToneWav(path, 120, {frequency, amplitude}, {frequency, amplitude});
    }
    return path;
}

// One click a second: 2 ms at 0.8 on both channels, silence between.
std::string clickFile() {
    static std::string path;
    if (path.empty()) {
        path = harness::scratchDirectory() + "/click.wav";
        std::vector<float> samples;
        harness::writeToneWav(path, 30, {}, {});
        std::fstream wav(path, std::ios::in | std::ios::out | std::ios::binary);
        const std::int16_t click = static_cast<std::int16_t>(0.8 * 32767);
        for (int second = 0; second < 30; ++second)
            for (int frame = 0; frame < 96; ++frame) {
                wav.seekp(44 + (second * 48000 + frame) * 4);
                wav.write(reinterpret_cast<const char*>(&click), 2);
                wav.write(reinterpret_cast<const char*>(&click), 2);
            }
    }
    return path;
}

std::unique_ptr<ChildProcess> paplay(const std::string& wav, std::vector<std::string> options = {}) {
    std::vector<std::string> argv{harness::which("paplay")};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(wav);
    return std::make_unique<ChildProcess>(std::move(argv));
}

std::unique_ptr<ChildProcess> aplay(const std::string& wav) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{harness::which("aplay"), "-q", wav});
}

// The sink inputs pipewire-pulse lists (every playing stream, native ones included).
Json sinkInputs() { return Json::parse(run({"pactl", "-f", "json", "list", "sink-inputs"}), nullptr, false); }

// The sink input whose stream node is called `nodeName`, null when there is none (yet).
Json sinkInput(const std::string& nodeName) {
    const Json inputs = sinkInputs();
    if (inputs.is_array())
        for (const Json& input : inputs)
            if (input["properties"].value("node.name", "") == nodeName) return input;
    return nullptr;
}

Json waitForSinkInput(const std::string& nodeName) {
    Json input;
    for (const auto end = Clock::now() + 10s; (input = sinkInput(nodeName)).is_null() && Clock::now() < end;)
        std::this_thread::sleep_for(50ms);
    return input;
}

// A running `tap`, its output read as the parent reads it.
struct TapRun {
    std::unique_ptr<ChildProcess> process;

    explicit TapRun(std::vector<std::string> excludes = {}) {
        std::vector<std::string> argv{VESKO_AUDIO_PATH, "tap"};
        for (const std::string& prefix : excludes) argv.insert(argv.end(), {"--exclude-bundle", prefix});
        process = std::make_unique<ChildProcess>(std::move(argv));
        EXPECT_TRUE(process->waitForStderr("\"started\"", 10s)) << process->err();
    }
    std::vector<float> record(std::chrono::milliseconds duration) {
        process->pumpFor(10ms);
        const std::size_t from = process->out().size() / sizeof(float) * sizeof(float);
        process->pumpFor(duration);
        return harness::floatsFromBytes(process->out().substr(from));
    }
    // Records until the tone is heard at `amplitude` or more in a 200 ms span; false after `timeout`.
    bool hears(double frequency, double amplitude, std::chrono::milliseconds timeout) {
        for (const auto end = Clock::now() + timeout; Clock::now() < end;)
            if (harness::toneAmplitude(record(200ms), kRate, frequency) >= amplitude) return true;
        return false;
    }
};

// Clicks in `samples`: runs above `threshold`, counted once within 20 ms.
int clicks(const std::vector<float>& samples, float threshold) {
    int count = 0;
    std::size_t last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > threshold) {
            if (count == 0 || i - last > kRate / 50) ++count;
            last = i;
        }
    return count;
}

// `samples` with every sample within 10 ms of one above `threshold` set to zero, and the share of
// samples so silenced. A click that a measuring window's edge cuts in two has energy at every
// frequency (up to -46 dBFS at 1 kHz for these clicks), so a faint tone is measured between them.
// A tone loud enough to pass the threshold silences most of the recording instead.
std::pair<std::vector<float>, double> withoutClicks(std::vector<float> samples, float threshold) {
    const auto margin = static_cast<std::size_t>(kRate / 100);
    std::vector<std::size_t> loud;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > threshold) loud.push_back(i);
    std::size_t silenced = 0, next = 0;  // next: the first sample not yet silenced
    for (std::size_t i : loud)
        for (std::size_t at = std::max(next, i > margin ? i - margin : 0); at <= i + margin && at < samples.size(); ++at)
            samples[at] = 0, ++silenced, next = at + 1;
    const double share = samples.empty() ? 0.0 : double(silenced) / double(samples.size());
    return {std::move(samples), share};
}

// A pulse module loaded for one test and unloaded after it.
class Module {
public:
    explicit Module(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"pactl", "load-module"});
        std::istringstream(run(arguments)) >> index_;
        EXPECT_NE(index_, "") << "loading " << arguments[2];
    }
    ~Module() {
        if (!index_.empty()) run({"pactl", "unload-module", index_});
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

private:
    std::string index_;
};

// What `sink`'s monitor plays for `duration`, as raw float samples of `channels` channels in
// `channelMap` (pulse names), interleaved.
std::vector<float> monitorOf(const std::string& sink, int channels, const std::string& channelMap,
                             std::chrono::milliseconds duration) {
    ChildProcess monitor({harness::which("parec"), "--device=" + sink + ".monitor", "--raw", "--format=float32le",
                          "--rate=48000", "--latency-msec=20", "--channels=" + std::to_string(channels),
                          "--channel-map=" + channelMap});
    monitor.pumpFor(duration);
    return harness::floatsFromBytes(monitor.out());
}

// ---------------------------------------------------------------------------------------------
// Streams from their first sound

// Which 1 ms blocks of mono `samples` sound: their peak reaches `threshold`.
std::vector<bool> soundingBlocks(const std::vector<float>& samples, float threshold) {
    std::vector<bool> blocks;
    for (std::size_t at = 0; at + 48 <= samples.size(); at += 48)
        blocks.push_back(std::any_of(samples.begin() + static_cast<long>(at), samples.begin() + static_cast<long>(at + 48),
                                     [threshold](float s) { return std::abs(s) >= threshold; }));
    return blocks;
}

// Milliseconds of mono `samples` in which a tone sounds: 1 ms blocks whose peak reaches `threshold`.
int soundingMs(const std::vector<float>& samples, float threshold) {
    const std::vector<bool> blocks = soundingBlocks(samples, threshold);
    return static_cast<int>(std::count(blocks.begin(), blocks.end(), true));
}

// 100 ms of a 1 kHz tone at half scale.
std::string burstFile() {
    static std::string path;
    if (path.empty()) {
        path = harness::scratchDirectory() + "/burst.wav";
        harness::writeToneWav(path, 0.1, {1000, 0.5}, {1000, 0.5});
    }
    return path;
}

// A notification, a short word: a stream that opens to play 100 ms and ends. The tap must hold it
// from about when the sink's monitor does, whatever kind of client plays it.
TEST(Starts, AShortSoundIsCapturedFromItsFirstMillisecondsByEveryKindOfClient) {
    const std::string burst = burstFile();
    struct Client {
        const char* name;
        std::function<std::unique_ptr<ChildProcess>()> start;
    } const clients[] = {
        {"paplay", [&] { return paplay(burst); }},
        {"aplay", [&] { return aplay(burst); }},
        {"pw-play", [&] { return harness::startPlayer(burst); }},
    };
    TapRun tap;
    ChildProcess monitor({harness::which("parec"), "--device=test-sink.monitor", "--raw", "--format=float32le",
                          "--rate=48000", "--latency-msec=10", "--channels=1"});
    const auto pumpBoth = [&](std::chrono::milliseconds duration) {
        for (const auto end = Clock::now() + duration; Clock::now() < end;) {
            tap.process->pumpFor(5ms);
            monitor.pumpFor(5ms);
        }
    };
    pumpBoth(500ms);
    constexpr int kRuns = 20;
    for (const Client& client : clients) {
        SCOPED_TRACE(client.name);
        std::vector<int> captured, lost;
        for (int run = 0; run < kRuns; ++run) {
            const std::size_t tapFrom = tap.process->out().size() / 4 * 4, monitorFrom = monitor.out().size() / 4 * 4;
            auto player = client.start();
            for (const auto end = Clock::now() + 10s; player->running() && Clock::now() < end;) pumpBoth(10ms);
            pumpBoth(300ms);  // the tail reaches both readers
            const int heard = soundingMs(harness::floatsFromBytes(tap.process->out().substr(tapFrom)), 0.25f);
            const int played = soundingMs(harness::floatsFromBytes(monitor.out().substr(monitorFrom)), 0.25f);
            captured.push_back(heard);
            lost.push_back(played - heard);
        }
        std::string lostText;
        for (int ms : lost) lostText += std::to_string(ms) + " ";
        RecordProperty(std::string(client.name) + "LostMs", lostText);
        std::vector<int> sorted = lost;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_GE(*std::min_element(captured.begin(), captured.end()), 75) << "lost (ms): " << lostText;
        EXPECT_LE(sorted[kRuns / 2], 25) << "lost (ms): " << lostText;
        EXPECT_LE(sorted.back(), 50) << "lost (ms): " << lostText;
    }
}

// Linking as soon as a stream's ports are final must not outrun the exclusion verdict: a stream
// of an excluded application that starts while the tap runs is never in the capture, not even for
// its first cycles. Beside it, a stream of another application is (so a silent tap fails).
TEST(Starts, AnExcludedApplicationStartingIsNeverCaptured) {
    TapRun tap({"org.example.excluded"});
    tap.record(500ms);
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        tap.process->pumpFor(10ms);
        const std::size_t from = tap.process->out().size() / 4 * 4;
        auto excluded = paplay(burstFile(), {"--property=application.id=org.example.excluded"});
        for (const auto end = Clock::now() + 10s; excluded->running() && Clock::now() < end;)
            tap.process->pumpFor(10ms);
        tap.process->pumpFor(300ms);
        const std::vector<float> samples = harness::floatsFromBytes(tap.process->out().substr(from));
        float peak = 0;
        for (float sample : samples) peak = std::max(peak, std::abs(sample));
        EXPECT_LT(peak, 1e-4f) << "-80 dBFS";
    }
    // An application the tap has not seen yet waits for its verdict: heard, if not always whole.
    std::string heard;
    for (int run = 0; run < 5; ++run) {
        const std::size_t from = tap.process->out().size() / 4 * 4;
        auto included = paplay(burstFile(), {"--property=application.id=org.example.included" + std::to_string(run)});
        for (const auto end = Clock::now() + 10s; included->running() && Clock::now() < end;)
            tap.process->pumpFor(10ms);
        tap.process->pumpFor(300ms);
        const int ms = soundingMs(harness::floatsFromBytes(tap.process->out().substr(from)), 0.25f);
        heard += std::to_string(ms) + " ";
        EXPECT_GE(ms, 25) << "heard (ms): " << heard;
    }
    RecordProperty("includedHeardMs", heard);
    std::cout << "included bursts heard (ms): " << heard << "\n";
}

// ---------------------------------------------------------------------------------------------
// A stream moving between sinks of 1, 2 and 6 channels

// What a tone of 0.5 on both sides is heard at, at least, on every layout the streams move
// between: 0.18 on a 5.1 sink whose server leaves the extra channels silent (its matrix: 0.5 / 2.77).
constexpr double kHeard = 0.1;

// A paplay and an aplay stream, with sinks of 1 and 6 channels beside the stereo test sink.
struct MovingStreams {
    Module mono{{"module-null-sink", "sink_name=monosink", "channels=1", "channel_map=mono"}};
    Module six{{"module-null-sink", "sink_name=sixsink", "channels=6",
                "channel_map=front-left,front-right,front-center,lfe,rear-left,rear-right"}};
    std::unique_ptr<ChildProcess> pulse = paplay(toneFile(440, 0.5));
    std::unique_ptr<ChildProcess> alsa = aplay(toneFile(1000, 0.5));
    std::string pulseIndex, alsaNode;

    MovingStreams() {
        const Json pulseInput = waitForSinkInput("paplay");
        const Json alsaInput = waitForSinkInput("ALSA Playback");
        EXPECT_FALSE(pulseInput.is_null());
        EXPECT_FALSE(alsaInput.is_null());
        if (pulseInput.is_null() || alsaInput.is_null()) return;
        pulseIndex = std::to_string(pulseInput.value("index", 0));
        alsaNode = alsaInput["properties"].value("object.id", "");
    }
    ~MovingStreams() { run({"pactl", "set-default-sink", "test-sink"}); }

    // Move `move` of a series: through the three layouts, each way a stream is moved in turn (a
    // pulse client's, a patchbay's, a new default). The sink it moved to.
    std::string make(int move) const {
        static const char* sinks[] = {"monosink", "sixsink", "test-sink"};
        const std::string sink = sinks[move % 3];
        switch (move / 3 % 3) {
            case 0: run({"pactl", "move-sink-input", pulseIndex, sink}); break;
            case 1: run({"pw-metadata", alsaNode, "target.object", sink}); break;
            case 2: run({"pactl", "set-default-sink", sink}); break;
        }
        return sink;
    }
};

// With another recorder holding the streams too (a second tap here), each move leaves a stream
// for a moment linked to that recorder and to no sink: a tap that removed its links then crashed
// the server.
// Every node's and link's state, for a failure's message: where pw-link shows only that the links
// are there, this shows a node or link in error, or one that never ran.
std::string graphStates() {
    std::ostringstream text;
    const Json objects = Json::parse(run({"pw-dump"}), nullptr, false);
    if (!objects.is_array()) return text.str();
    for (const Json& object : objects) {
        const std::string type = object.value("type", "");
        const bool node = type.ends_with("Node");
        if (!node && !type.ends_with("Link")) continue;
        const Json& info = object["info"];
        text << object.value("id", 0) << ' ';
        if (node)
            text << info["props"].value("node.name", "");
        else
            text << "link " << info.value("output-node-id", 0) << " -> " << info.value("input-node-id", 0);
        text << ' ' << info.value("state", "");
        const Json error = info.value("error", Json());
        if (error.is_string()) text << " (" << error.get<std::string>() << ')';
        text << '\n';
    }
    return text.str();
}

// The names of the nodes in the error state, one a line; empty when none is.
std::string nodesInError() {
    std::ostringstream names;
    const Json objects = Json::parse(run({"pw-dump"}), nullptr, false);
    if (!objects.is_array()) return "(no pw-dump)";
    for (const Json& object : objects)
        if (object.value("type", "").ends_with("Node") && object["info"].value("state", "") == "error")
            names << object["info"]["props"].value("node.name", "") << '\n';
    return names.str();
}

// How often a known limit's check runs: VESKO_LIMIT_ROUNDS, else 3.
int limitRounds() { return harness::positiveFromEnvironment("VESKO_LIMIT_ROUNDS", 3); }

// Marks a failure that no known limit excuses: the server or the helper died.
constexpr const char* kCrashed = "crashed: ";

// How a child that is no longer running ended, for the failure that says it died: a signal is a
// crash or a kill from outside, an exit status the helper's own decision (which owes a line).
std::string howItEnded(ChildProcess& child) {
    if (child.running()) return "running";
    if (child.exitedNormally()) return "exited with status " + std::to_string(child.exitStatus()) + "\n";
    return "ended by signal " + std::to_string(child.termSignal()) + "\n";
}

// Runs `check` limitRounds() times with its failures caught, and prints in how many rounds it
// held: a known limit is reported, not failed. A failure marked kCrashed fails the test all the
// same, and so does one outside `check`.
void reportRounds(const std::string& what, const std::function<void()>& check) {
    const int rounds = limitRounds();
    int held = 0;
    for (int round = 0; round < rounds; ++round) {
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
            check();
        }
        bool crashed = false;
        for (int i = 0; i < failures.size(); ++i) {
            const std::string message = failures.GetTestPartResult(i).message();
            if (message.find(kCrashed) == std::string::npos) continue;
            ADD_FAILURE() << "round " << round << ": " << message;
            crashed = true;
        }
        if (crashed) return;
        if (failures.size() == 0) {
            ++held;
        } else {
            const std::string first = failures.GetTestPartResult(0).message();
            std::cout << "round " << round << ": " << failures.size() << " checks missed, the first: "
                      << first.substr(0, first.find('\n')) << "\n";
        }
    }
    std::cout << "known limit, " << what << " on PipeWire " << serverVersion() << ": held in " << held << " of "
              << rounds << " rounds\n";
    ::testing::Test::RecordProperty("held_rounds", held);
    ::testing::Test::RecordProperty("rounds", rounds);
}

// Known limit: streams moved in quick succession (docs/pipewire.md). After a hundred moves 120 ms
// apart, alone or beside another tap holding the same streams, both streams should play, be heard
// again and none be left in error; now and then one is not (unlinked on 0.3, unlinked or in error
// on 1.x), and the rate of that is printed, not failed. What must hold every round: the server
// lives, and neither tap nor player crashes.
class KnownLimitQuickMoves : public ::testing::TestWithParam<bool> {};

TEST_P(KnownLimitQuickMoves, AHundredQuickMovesBetweenLayoutsLeaveTheServerRunning) {
    const int rounds = limitRounds();
    int clean = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        MovingStreams streams;
        ASSERT_FALSE(streams.alsaNode.empty());
        TapRun tap;
        ASSERT_TRUE(tap.hears(440, kHeard, 5s));
        std::unique_ptr<TapRun> other;
        if (GetParam()) {
            other = std::make_unique<TapRun>();
            ASSERT_TRUE(other->hears(440, kHeard, 5s));
        }
        for (int move = 0; move < 100; ++move) {
            const std::string sink = streams.make(move);
            std::this_thread::sleep_for(120ms);
            ASSERT_TRUE(serverAlive()) << "after move " << move << " to " << sink;
        }
        std::this_thread::sleep_for(2s);
        const std::string inError = nodesInError();
        const bool pulseHeard = tap.hears(440, kHeard, 3s);
        const bool alsaHeard = tap.hears(1000, kHeard, 3s);
        ASSERT_TRUE(serverAlive());
        ASSERT_TRUE(tap.process->running()) << tap.process->err();
        if (other) {
            ASSERT_TRUE(other->process->running()) << other->process->err();
        }
        EXPECT_TRUE(streams.pulse->running());
        EXPECT_TRUE(streams.alsa->running());
        if (inError.empty() && pulseHeard && alsaHeard) {
            ++clean;
        } else {
            std::cout << "round " << round << ": paplay " << (pulseHeard ? "heard" : "not heard") << ", aplay "
                      << (alsaHeard ? "heard" : "not heard") << ", in error: [" << inError << "]\n"
                      << graphStates();
        }
    }
    std::cout << "known limit, a hundred quick moves " << (GetParam() ? "beside another tap" : "alone") << " on PipeWire "
              << serverVersion() << ": both streams heard after " << clean << " of " << rounds << " rounds\n";
    RecordProperty("clean_rounds", clean);
    RecordProperty("rounds", rounds);
}

INSTANTIATE_TEST_SUITE_P(Moves, KnownLimitQuickMoves, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "BesideAnotherTap" : "Alone";
                         });

// Linked by hand (no session manager in the way), a stream then taken from its sink and given to
// another recorder alone: the tap keeps its link through a move's brief instant of that, but not
// for good.
TEST(Moves, AStreamThatPlaysOnlyIntoAnotherRecorderLeavesTheCaptureWithinASecond) {
    auto player = harness::startPlayer(toneFile(1000, 0.5), "node.autoconnect = false node.name = handplayed");
    auto recorder = harness::startMicrophoneRecorder("node.autoconnect = false node.name = otherrecorder");
    auto ready = [] {
        return harness::pwLink("-o").find("handplayed:output_FR") != std::string::npos &&
               harness::pwLink("-i").find("otherrecorder:input_FR") != std::string::npos;
    };
    for (const auto end = Clock::now() + 5s; !ready() && Clock::now() < end;) std::this_thread::sleep_for(50ms);
    for (const std::string side : {"FL", "FR"})
        run({"pw-link", "handplayed:output_" + side, "test-sink:playback_" + side});
    TapRun tap;
    ASSERT_TRUE(tap.hears(1000, 0.4, 5s)) << harness::pwLink("-l");
    for (const std::string side : {"FL", "FR"}) {
        run({"pw-link", "handplayed:output_" + side, "otherrecorder:input_" + side});
        run({"pw-link", "-d", "handplayed:output_" + side, "test-sink:playback_" + side});
    }
    tap.record(1s);
    EXPECT_LT(harness::toneAmplitude(tap.record(500ms), kRate, 1000), 0.01) << harness::pwLink("-l");
    EXPECT_TRUE(serverAlive());
}

// Streams moved a second apart, as people switch outputs, are heard after every move. With
// PipeWire 0.3 and WirePlumber 0.4 a stream the tap holds is now and then left unlinked by the
// session manager after a move to another layout (a known limit, docs/pipewire.md): there it runs
// among the known limits.
void streamsMovedASecondApart() {
    MovingStreams streams;
    ASSERT_FALSE(streams.alsaNode.empty());
    TapRun tap;
    ASSERT_TRUE(tap.hears(440, kHeard, 5s));
    // A second apart, as people switch outputs.
    for (int move = 0; move < 18; ++move) {
        const std::string sink = streams.make(move);
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(serverAlive()) << kCrashed << "after move " << move << " to " << sink;
        EXPECT_TRUE(tap.hears(440, kHeard, 2s)) << "paplay, after move " << move << " to " << sink << "\n"
                                            << harness::pwLink("-l") << graphStates() << tap.process->err();
        EXPECT_TRUE(tap.hears(1000, kHeard, 2s)) << "aplay, after move " << move << " to " << sink << "\n"
                                             << harness::pwLink("-l") << graphStates() << tap.process->err();
    }
    EXPECT_TRUE(tap.process->running()) << kCrashed << howItEnded(*tap.process) << tap.process->err();
}


// For a failure's message: the tones `sink`'s monitor holds now, and each node's driver and errors.
std::string sinkHears(const std::string& sink) {
    const std::vector<float> samples = monitorOf(sink, 1, "mono", 1s);
    std::ostringstream text;
    text << sink << "'s monitor: " << samples.size() << " samples, 440 Hz at "
         << harness::toneAmplitude(samples, kRate, 440) << ", 1000 Hz at " << harness::toneAmplitude(samples, kRate, 1000)
         << '\n' << run({"pw-top", "-b", "-n", "2"});
    return text.str();
}

// For a failure's message: what a second of the capture holds.
std::string captureHolds(TapRun& tap) {
    const std::vector<float> samples = tap.record(1s);
    std::size_t nonFinite = 0;
    float loudest = 0;
    for (float sample : samples) {
        if (!std::isfinite(sample)) ++nonFinite;
        else loudest = std::max(loudest, std::abs(sample));
    }
    std::ostringstream text;
    text << "a second of capture: " << samples.size() << " samples, " << nonFinite << " not finite, peak " << loudest
         << ", 440 Hz at " << harness::toneAmplitude(samples, kRate, 440) << ", 1000 Hz at "
         << harness::toneAmplitude(samples, kRate, 1000) << '\n';
    return text.str();
}

// A sink that goes away under its streams (a headset unplugged, a virtual sink unloaded): the
// session manager moves them to the default sink, of another layout here, and no move request
// announces it. They are captured where they land, and none is left in error. On a busy machine
// PipeWire 1.4 can stop scheduling one of them (the tap's links were negotiated again on ports
// the stream was removing); the tap then restarts it. PipeWire 0.3, where the tap keeps its links
// through the fall-back, now and then leaves a stream in error (a known limit, docs/pipewire.md):
// there it runs among the known limits.
void streamsWhoseSinkGoesAway() {
    auto pulse = paplay(toneFile(440, 0.5));
    auto alsa = aplay(toneFile(1000, 0.5));
    const Json pulseInput = waitForSinkInput("paplay");
    const Json alsaInput = waitForSinkInput("ALSA Playback");
    ASSERT_FALSE(pulseInput.is_null());
    ASSERT_FALSE(alsaInput.is_null());
    const std::string pulseIndex = std::to_string(pulseInput.value("index", 0));
    const std::string alsaNode = alsaInput["properties"].value("object.id", "");
    TapRun tap;
    ASSERT_TRUE(tap.hears(440, kHeard, 5s));
    const std::vector<std::string> layouts[] = {
        {"module-null-sink", "sink_name=goingsink", "channels=1", "channel_map=mono"},
        {"module-null-sink", "sink_name=goingsink", "channels=6",
         "channel_map=front-left,front-right,front-center,lfe,rear-left,rear-right"}};
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto sink = std::make_unique<Module>(layouts[round % 2]);
        run({"pactl", "move-sink-input", pulseIndex, "goingsink"});
        run({"pw-metadata", alsaNode, "target.object", "goingsink"});
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(tap.hears(440, kHeard, 2s)) << "paplay, moved\n" << captureHolds(tap) << sinkHears("goingsink")
            << harness::pwLink("-l") << graphStates() << tap.process->err();
        EXPECT_TRUE(tap.hears(1000, kHeard, 2s)) << "aplay, moved\n"
            << harness::pwLink("-l") << graphStates() << tap.process->err();
        sink.reset();
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(serverAlive()) << kCrashed;
        EXPECT_EQ(nodesInError(), "") << graphStates();
        EXPECT_TRUE(tap.hears(440, kHeard, 2s)) << "paplay, fallen back\n" << captureHolds(tap) << sinkHears("test-sink")
            << harness::pwLink("-l") << graphStates() << tap.process->err();
        EXPECT_TRUE(tap.hears(1000, kHeard, 2s)) << "aplay, fallen back\n"
            << harness::pwLink("-l") << graphStates() << tap.process->err();
    }
    EXPECT_TRUE(pulse->running());
    EXPECT_TRUE(alsa->running());
    EXPECT_TRUE(tap.process->running()) << kCrashed << howItEnded(*tap.process) << tap.process->err();
}

// The moves that hold on PipeWire 1.x and are known limits on 0.3: checked there every time, and
// here as often as it holds.
struct MoveCase {
    const char* name;
    const char* what;
    void (*check)();
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

const MoveCase kMoveCases[] = {
    {"StreamsMovedBetweenLayoutsAreCapturedAfterEveryMove", "18 moves a second apart", streamsMovedASecondApart},
    {"StreamsWhoseSinkGoesAwayAreCapturedWhereTheyFallBack", "a sink going away under its streams, 6 times",
     streamsWhoseSinkGoesAway}};

class MovesOnPipeWire1 : public ::testing::TestWithParam<MoveCase> {};
class KnownLimitMovesOnPipeWire03 : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MovesOnPipeWire1, HoldEveryTime) {
    if (onPipeWire03()) GTEST_SKIP() << "PipeWire " << serverVersion() << ": a known limit there (label limits)";
    GetParam().check();
}

TEST_P(KnownLimitMovesOnPipeWire03, ReportHowOftenTheyHold) {
    if (!onPipeWire03()) GTEST_SKIP() << "PipeWire " << serverVersion() << ": holds, checked every time";
    reportRounds(GetParam().what, GetParam().check);
}

INSTANTIATE_TEST_SUITE_P(Moves, MovesOnPipeWire1, ::testing::ValuesIn(kMoveCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Moves, KnownLimitMovesOnPipeWire03, ::testing::ValuesIn(kMoveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The longest run of silent blocks between the first and the last sounding one.
int longestSilenceMs(const std::vector<bool>& blocks) {
    const auto first = std::find(blocks.begin(), blocks.end(), true);
    const auto last = std::find(blocks.rbegin(), blocks.rend(), true).base();
    int longest = 0, run = 0;
    for (auto it = first; it < last; ++it) {
        run = *it ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// A playing stream moved to another sink, of the same layout and of others, is back in the
// capture soon after it sounds in its new sink: the capture's silence over the move, less the
// move's own (from the old sink's monitor's last sound to the new one's first, both read from the
// same moment on), is what the capture missed. Recorded for each move.
TEST(Moves, AMovedStreamIsBackInTheCaptureSoonAfterItPlaysInItsNewSink) {
    Module stereo{{"module-null-sink", "sink_name=othersink", "channels=2"}};
    Module mono{{"module-null-sink", "sink_name=monosink", "channels=1", "channel_map=mono"}};
    const char* const sinks[] = {"test-sink", "othersink", "monosink"};
    std::vector<std::unique_ptr<ChildProcess>> monitors;
    for (const char* sink : sinks)
        monitors.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
            harness::which("parec"), std::string("--device=") + sink + ".monitor", "--raw", "--format=float32le",
            "--rate=48000", "--latency-msec=10", "--channels=1"}));
    auto pulse = paplay(toneFile(440, 0.5));
    const Json input = waitForSinkInput("paplay");
    ASSERT_FALSE(input.is_null());
    const std::string index = std::to_string(input.value("index", 0));
    TapRun tap({"org.example.excluded"});
    ASSERT_TRUE(tap.hears(440, 0.4, 5s));
    const auto pumpAll = [&](std::chrono::milliseconds duration) {
        for (const auto end = Clock::now() + duration; Clock::now() < end;) {
            tap.process->pumpFor(5ms);
            for (auto& monitor : monitors) monitor->pumpFor(1ms);
        }
    };
    pumpAll(300ms);
    std::map<std::string, std::vector<int>> lost;
    struct Move {
        const char* sink;
        const char* kind;
    } const moves[] = {
        {"othersink", "sameLayout"},
        {"test-sink", "sameLayout"},
        {"monosink", "otherLayout"},
        {"test-sink", "otherLayout"},
    };
    const auto monitorOf = [&](const char* sink) {
        return static_cast<std::size_t>(std::find_if(std::begin(sinks), std::end(sinks),
                                                     [&](const char* name) { return std::string(name) == sink; }) -
                                        std::begin(sinks));
    };
    std::size_t playing = monitorOf("test-sink");
    for (int round = 0; round < 5; ++round)
        for (const auto& [sink, kind] : moves) {
            SCOPED_TRACE(sink);
            pumpAll(10ms);
            const std::size_t from = tap.process->out().size() / 4 * 4;
            std::vector<std::size_t> monitorFrom;
            for (auto& monitor : monitors) monitorFrom.push_back(monitor->out().size() / 4 * 4);
            run({"pactl", "move-sink-input", index, sink});
            pumpAll(1500ms);
            const auto blocksOf = [&](std::size_t i) {
                return soundingBlocks(harness::floatsFromBytes(monitors[i]->out().substr(monitorFrom[i])), 0.25f);
            };
            const std::vector<bool> before = blocksOf(playing);
            playing = monitorOf(sink);
            const std::vector<bool> after = blocksOf(playing);
            const auto lastBefore = std::find(before.rbegin(), before.rend(), true).base() - before.begin();
            const auto firstAfter = std::find(after.begin(), after.end(), true) - after.begin();
            const int own = static_cast<int>(std::max<long>(firstAfter - lastBefore, 0));
            const int silence = longestSilenceMs(
                soundingBlocks(harness::floatsFromBytes(tap.process->out().substr(from)), 0.25f));
            lost[kind].push_back(silence - own);
            EXPECT_LE(silence - own, 50) << "capture silent " << silence << " ms, the move " << own << " ms\n"
                                         << harness::pwLink("-l") << graphStates();
        }
    for (const auto& [kind, list] : lost) {
        std::string text;
        for (int ms : list) text += std::to_string(ms) + " ";
        RecordProperty(kind + "LostMs", text);
        std::cout << kind << " lost beyond the sinks' own gap (ms): " << text << "\n";
    }

    // An excluded application's stream, moved the same way, is never in the capture.
    const std::size_t from = tap.process->out().size() / 4 * 4;
    auto hidden = paplay(toneFile(1000, 0.5), {"--property=application.id=org.example.excluded"});
    std::string hiddenIndex;
    for (const auto end = Clock::now() + 10s; hiddenIndex.empty() && Clock::now() < end; pumpAll(50ms))
        for (const Json& entry : sinkInputs())
            if (entry["properties"].value("application.id", "") == "org.example.excluded")
                hiddenIndex = std::to_string(entry.value("index", 0));
    ASSERT_FALSE(hiddenIndex.empty());
    for (const char* sink : {"monosink", "othersink", "test-sink"}) {
        run({"pactl", "move-sink-input", hiddenIndex, sink});
        pumpAll(700ms);
    }
    const std::vector<float> heard = harness::floatsFromBytes(tap.process->out().substr(from));
    EXPECT_LT(harness::peakWindowAmplitude(heard, kRate, 1000), 1e-4) << "excluded tone, -80 dBFS";
    EXPECT_NEAR(harness::toneAmplitude(heard, kRate, 440), 0.5, 0.1) << "the included stream plays on";
}

// ---------------------------------------------------------------------------------------------
// Virtual sinks that play on into the real one

struct RouteCase {
    const char* name;
    std::vector<std::vector<std::string>> modules;  // pactl load-module arguments, in order
    const char* sink;                               // where the applications play
};

class RouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteTest, EachApplicationIsCapturedOnceAndAnExcludedOneNotAtAll) {
    std::vector<std::unique_ptr<Module>> modules;
    for (const auto& arguments : GetParam().modules) modules.push_back(std::make_unique<Module>(arguments));
    const std::string device = std::string("--device=") + GetParam().sink;
    auto excluded = paplay(toneFile(1000, 0.5), {device, "--property=application.id=org.example.excluded"});
    auto clicker = paplay(clickFile(), {device, "--property=application.id=org.example.clicks"});
    ASSERT_FALSE(waitForSinkInput("paplay").is_null());
    TapRun tap({"org.example.excluded"});
    tap.record(1500ms);

    const std::vector<float> heard = tap.record(4s);
    ASSERT_GT(heard.size(), 3 * kRate);
    const auto [between, silenced] = withoutClicks(heard, 0.05f);
    EXPECT_LT(silenced, 0.1) << "the clicks and their margins are a few percent of the recording";
    EXPECT_LT(harness::peakWindowAmplitude(between, kRate, 1000), 1e-4) << "excluded tone, -80 dBFS";
    const int count = clicks(heard, 0.05f);
    EXPECT_GE(count, 3);
    EXPECT_LE(count, 5) << "one click a second, each counted once";
}

INSTANTIATE_TEST_SUITE_P(
    Routes, RouteTest,
    ::testing::Values(
        RouteCase{"Loopback",
                  {{"module-null-sink", "sink_name=routesink"},
                   {"module-loopback", "source=routesink.monitor", "sink=test-sink", "latency_msec=60"}},
                  "routesink"},
        RouteCase{"EchoCancel", {{"module-echo-cancel", "sink_master=test-sink", "sink_name=ecsink"}}, "ecsink"},
        RouteCase{"CombinedSink", {{"module-combine-sink", "sink_name=combosink", "slaves=test-sink"}}, "combosink"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The downmix on sinks of every common layout: the capture is the documented matrix applied to
// what the sink's monitor plays, sample for sample.

// The documented matrix, as a user reads it in the man page: each position's gains to the two
// sides, the whole matrix divided by the larger side's sum where that is over 1, and the two sides
// averaged. Pulse channel names.
std::vector<double> documentedMonoGains(const std::vector<std::string>& positions) {
    const double c = std::sqrt(0.5);
    const std::map<std::string, std::pair<double, double>> gains = {
        {"mono", {c, c}},          {"front-left", {1, 0}},  {"front-right", {0, 1}}, {"front-center", {c, c}},
        {"lfe", {c / 2, c / 2}},   {"side-left", {c, 0}},   {"side-right", {0, c}},  {"rear-left", {c, 0}},
        {"rear-right", {0, c}},    {"rear-center", {0.5, 0.5}},
        // Positions with no input of their own: their side's catch-all.
        {"top-front-left", {c, 0}}, {"top-front-right", {0, c}}, {"top-rear-left", {c, 0}}, {"top-rear-right", {0, c}}};
    double left = 0, right = 0;
    std::vector<std::pair<double, double>> matrix;
    for (const std::string& position : positions) {
        auto gain = gains.at(position);
        if (positions.size() == 1 && position == "mono") gain = {1, 1};
        matrix.push_back(gain);
        left += gain.first, right += gain.second;
    }
    const double scale = std::max({1.0, left, right});
    std::vector<double> mono;
    for (const auto& [l, r] : matrix) mono.push_back((l + r) / 2 / scale);
    return mono;
}

float peak(const std::vector<float>& samples) {
    float loudest = 0;
    for (float sample : samples) loudest = std::max(loudest, std::abs(sample));
    return loudest;
}

std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    return parts;
}

// The captured span's lag into the reference that fits best (least squared difference over a
// probe from its middle), and the residual and level of the capture against the reference there.
struct Fit {
    double residualDb = 0;  // power of capture - reference, relative to the reference's
    double levelDb = 0;     // rms of the capture relative to the reference's
};

Fit fitAgainst(const std::vector<float>& captured, const std::vector<double>& reference) {
    const std::size_t probe = 4800;
    if (captured.size() < 2 * probe || reference.size() < captured.size()) return {INFINITY, INFINITY};
    // Around the loudest sample: a probe of silence between a metronome's beeps fits everywhere.
    const auto loudest = static_cast<std::size_t>(
        std::max_element(captured.begin(), captured.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }) -
        captured.begin());
    const std::size_t probeAt = std::min(loudest > probe / 2 ? loudest - probe / 2 : 0, captured.size() - probe);
    double bestError = INFINITY;
    std::size_t bestLag = 0;
    for (std::size_t lag = 0; lag + captured.size() <= reference.size(); ++lag) {
        double error = 0;
        for (std::size_t i = probeAt; i < probeAt + probe && error < bestError; ++i) {
            const double d = captured[i] - reference[lag + i];
            error += d * d;
        }
        if (error < bestError) bestError = error, bestLag = lag;
    }
    double difference = 0, power = 0, capturedPower = 0;
    for (std::size_t i = 0; i < captured.size(); ++i) {
        const double d = captured[i] - reference[bestLag + i];
        difference += d * d;
        power += reference[bestLag + i] * reference[bestLag + i];
        capturedPower += double(captured[i]) * captured[i];
    }
    return {10 * std::log10(difference / power), 10 * std::log10(capturedPower / power)};
}

// Two seconds of a tap, and the documented matrix applied to the sink's monitor (every channel)
// over the same time and more. The monitor's recorder starts first: a recorder joining the graph
// can change its quantum, and the tap's span is to show the downmix, not that.
struct MonitoredCapture {
    std::vector<float> captured;
    std::vector<double> reference;
    float loudestChannel = 0;  // of the monitor
    std::string tapEvents;
};

MonitoredCapture captureWithMonitor(const std::string& sink, const std::string& sinkMap,
                                    std::vector<std::string> excludes = {}) {
    const std::vector<std::string> positions = splitCommas(sinkMap);
    const auto channels = positions.size();
    const std::string monitorFile = harness::scratchDirectory() + "/monitor.raw";
    ChildProcess monitor({harness::which("parec"), "--device=" + sink + ".monitor", "--raw", "--format=float32le",
                          "--rate=48000", "--latency-msec=20", "--channels=" + std::to_string(channels),
                          "--channel-map=" + sinkMap, monitorFile});
    monitor.pumpFor(300ms);
    MonitoredCapture heard;
    {
        TapRun tap(std::move(excludes));
        tap.record(1500ms);
        heard.captured = tap.record(2s);
        heard.tapEvents = tap.process->err();
    }
    monitor.pumpFor(300ms);
    monitor.signal(SIGINT);
    monitor.waitExit();
    std::ifstream in(monitorFile, std::ios::binary);
    const std::vector<float> monitored =
        harness::floatsFromBytes(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    const std::vector<double> gains = documentedMonoGains(positions);
    heard.reference.assign(monitored.size() / channels, 0.0);
    for (std::size_t f = 0; f < heard.reference.size(); ++f)
        for (std::size_t k = 0; k < channels; ++k) {
            heard.reference[f] += gains[k] * monitored[f * channels + k];
            heard.loudestChannel = std::max(heard.loudestChannel, std::abs(monitored[f * channels + k]));
        }
    EXPECT_GT(heard.captured.size(), kRate);
    EXPECT_GT(heard.reference.size(), heard.captured.size() + kRate / 2) << "the monitor's recording spans the capture's";
    return heard;
}

struct DownmixCase {
    const char* name;
    const char* sinkMap;           // the sink's channel map (pulse names)
    const char* fileMap;           // the played file's; PipeWire remixes it to the sink's layout
    std::vector<double> frequencies;  // one per file channel, each its own
    double amplitude;
};

class DownmixTest : public ::testing::TestWithParam<DownmixCase> {};

TEST_P(DownmixTest, CaptureIsTheDocumentedMatrixAppliedToTheMonitor) {
    const DownmixCase& c = GetParam();
    const std::vector<std::string> positions = splitCommas(c.sinkMap);
    const int channels = static_cast<int>(positions.size());
    Module sink({"module-null-sink", "sink_name=mixsink", "channels=" + std::to_string(channels),
                 std::string("channel_map=") + c.sinkMap});
    const std::string wav = harness::scratchDirectory() + "/mix-" + c.name + ".wav";
    std::vector<std::string> synth{"sox", "-n", "-r", "48000", "-c", std::to_string(c.frequencies.size()), "-b", "16",
                                   wav, "synth", "30"};
    for (double frequency : c.frequencies) synth.insert(synth.end(), {"sine", std::to_string(frequency)});
    synth.insert(synth.end(), {"vol", std::to_string(c.amplitude)});
    run(synth);
    auto player = paplay(wav, {"--device=mixsink", std::string("--channel-map=") + c.fileMap});
    ASSERT_FALSE(waitForSinkInput("paplay").is_null());

    const MonitoredCapture heard = captureWithMonitor("mixsink", c.sinkMap);
    const std::vector<float>& captured = heard.captured;
    const std::vector<double>& reference = heard.reference;
    const float loudestChannel = heard.loudestChannel;
    ASSERT_GT(loudestChannel, c.amplitude / 2) << "the tone reached the sink";

    const Fit fit = fitAgainst(captured, reference);
    EXPECT_LT(fit.residualDb, -80) << "distortion or a gain that is not the matrix's; the tap said "
                                   << heard.tapEvents;
    EXPECT_NEAR(fit.levelDb, 0.0, 0.1);
    // The matrix cannot take channels within full scale past it (a stereo stream that PipeWire sums
    // into a mono sink is past it on the monitor already, and so in the capture).
    if (loudestChannel <= 1.0f) {
        EXPECT_LE(peak(captured), 1.0f) << "never past full scale";
    }
    std::cout << c.name << " on PipeWire " << serverVersion() << ": residual " << fit.residualDb << " dB, level "
              << fit.levelDb << " dB against the matrix; capture peak " << 20 * std::log10(peak(captured))
              << " dBFS, monitor's loudest channel " << 20 * std::log10(loudestChannel) << " dBFS\n";
}

constexpr const char* kStereo = "front-left,front-right";
constexpr const char* kQuad = "front-left,front-right,rear-left,rear-right";
constexpr const char* kFiveOne = "front-left,front-right,front-center,lfe,rear-left,rear-right";
constexpr const char* kFiveOneSide = "front-left,front-right,front-center,lfe,side-left,side-right";
constexpr const char* kSevenOne = "front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right";
constexpr const char* kSevenOneFour = "front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right,"
                                      "top-front-left,top-front-right,top-rear-left,top-rear-right";

// Frequencies that share no short period, so that the capture lines up with the monitor at one lag.
INSTANTIATE_TEST_SUITE_P(
    Sinks, DownmixTest,
    ::testing::Values(
        DownmixCase{"MonoOnMono", "mono", "mono", {440}, 0.5},
        DownmixCase{"StereoOnMono", "mono", kStereo, {439, 661}, 0.9},
        DownmixCase{"MonoOnStereo", kStereo, "mono", {440}, 0.5},
        DownmixCase{"StereoOnStereo", kStereo, kStereo, {439, 661}, 0.9},
        DownmixCase{"DiscreteQuadOnQuad", kQuad, kQuad, {313, 517, 733, 941}, 0.5},
        DownmixCase{"DiscreteEightOnSevenOne", kSevenOne, kSevenOne, {313, 517, 733, 941, 1123, 1319, 1511, 1709}, 0.5},
        DownmixCase{"StereoOnQuad", kQuad, kStereo, {439, 661}, 0.9},
        DownmixCase{"StereoOnFiveOne", kFiveOne, kStereo, {439, 661}, 0.9},
        DownmixCase{"StereoOnSideFiveOne", kFiveOneSide, kStereo, {439, 661}, 0.9},
        DownmixCase{"StereoOnSevenOne", kSevenOne, kStereo, {439, 661}, 0.9},
        DownmixCase{"DiscreteSixOnFiveOne", kFiveOne, kFiveOne, {313, 517, 733, 941, 1123, 1319}, 1.0},
        DownmixCase{"DiscreteTwelveOnSevenOneFour", kSevenOneFour, kSevenOneFour,
                    {313, 517, 733, 941, 1123, 1319, 1511, 1709, 1901, 2111, 2309, 2503}, 1.0},
        // A voice at full scale, upmixed by PipeWire into the 5.1 sink's channels.
        DownmixCase{"FullScaleMonoOnFiveOne", kFiveOne, "mono", {440}, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A JACK application through pipewire-jack: its node has no media class and links its own ports.

// jack_metro beeping at 0.5 (-6 dBFS), 100 ms of 880 Hz each 0.6 s, on pipewire-jack: the
// system's through pw-jack, or the library under VESKO_PIPEWIRE_JACK_DIR (a backported server's).
std::unique_ptr<ChildProcess> jackMetronome() {
    const char* jackDir = std::getenv("VESKO_PIPEWIRE_JACK_DIR");
    std::vector<std::string> argv{harness::which("jack_metro"), "-n", "metro", "-b", "100", "-A", "0.5"};
    ChildOptions options;
    if (jackDir) {
        const char* path = std::getenv("LD_LIBRARY_PATH");
        options.extraEnvironment.push_back(std::string("LD_LIBRARY_PATH=") + jackDir + (path ? std::string(":") + path : ""));
    } else {
        argv.insert(argv.begin(), harness::which("pw-jack"));
    }
    auto metro = std::make_unique<ChildProcess>(std::move(argv), options);
    // A JACK client is linked by whoever wires it, here as a user would with pw-link.
    bool linked = false;
    for (const auto end = Clock::now() + 10s; !linked && Clock::now() < end; std::this_thread::sleep_for(50ms))
        linked = run({"pw-link", "-o"}).find("metro:100_bpm") != std::string::npos;
    EXPECT_TRUE(linked) << "the metronome's port appeared";
    run({"pw-link", "metro:100_bpm", "test-sink:playback_FL"});
    run({"pw-link", "metro:100_bpm", "test-sink:playback_FR"});
    return metro;
}

TEST(Jack, AJackClientIsCapturedAtTheMonitorsLevelAndExcludedByItsBundle) {
    auto metro = jackMetronome();
    for (const bool excluded : {false, true}) {
        SCOPED_TRACE(excluded ? "excluded by its binary" : "captured");
        const MonitoredCapture heard =
            captureWithMonitor("test-sink", kStereo, excluded ? std::vector<std::string>{"jack_metro"} : std::vector<std::string>{});
        ASSERT_GT(heard.loudestChannel, 0.4f) << "the beeps reached the sink";
        EXPECT_GE(clicks(std::vector<float>(heard.reference.begin(), heard.reference.end()), 0.1f), 3);
        if (excluded) {
            EXPECT_LT(peak(heard.captured), 1e-4f) << "-80 dBFS";
            continue;
        }
        EXPECT_GE(clicks(heard.captured, 0.1f), 3) << "one beep each 0.6 s";
        const Fit fit = fitAgainst(heard.captured, heard.reference);
        EXPECT_LT(fit.residualDb, -80) << heard.tapEvents;
        EXPECT_NEAR(fit.levelDb, 0.0, 0.1);
        std::cout << "jack_metro on PipeWire " << serverVersion() << ": residual " << fit.residualDb << " dB, level "
                  << fit.levelDb << " dB against the monitor\n";
    }
}

// An application that links its own stream's ports (no session manager placing it) is an
// application playing all the same.
TEST(OwnLinks, AStreamLinkedByItsApplicationIsCapturedAndExcludedByItsBundle) {
    auto player = std::make_unique<ChildProcess>(std::vector<std::string>{
        harness::which("pw-play"), "-P", "{ node.name = own-links node.autoconnect = false application.id = org.example.own }",
        toneFile(1000, 0.5)});
    bool appeared = false;
    for (const auto end = Clock::now() + 10s; !appeared && Clock::now() < end; std::this_thread::sleep_for(50ms))
        appeared = run({"pw-link", "-o"}).find("own-links:output_FR") != std::string::npos;
    ASSERT_TRUE(appeared);
    run({"pw-link", "own-links:output_FL", "test-sink:playback_FL"});
    run({"pw-link", "own-links:output_FR", "test-sink:playback_FR"});
    {
        TapRun tap;
        EXPECT_TRUE(tap.hears(1000, 0.4, 5s)) << tap.process->err();
    }
    TapRun excluding({"org.example.own"});
    excluding.record(1500ms);
    EXPECT_LT(harness::toneAmplitude(excluding.record(1s), kRate, 1000), 1e-4);
}

// ---------------------------------------------------------------------------------------------
// Links and the node taken away by other clients

// The pw-dump object of the node called `name`, null when there is none.
Json nodeNamed(const std::string& name) {
    const Json objects = Json::parse(run({"pw-dump"}), nullptr, false);
    if (objects.is_array())
        for (const Json& object : objects)
            if (object.value("type", "").ends_with("Node") && object["info"]["props"].value("node.name", "") == name)
                return object;
    return nullptr;
}

// The id of the node called `name`, "" when there is none.
std::string nodeId(const std::string& name) {
    const Json node = nodeNamed(name);
    return node.is_null() ? "" : std::to_string(node.value("id", 0));
}

// The serial of the node called `name`: unlike ids, never given out again. "" when there is none.
std::string nodeSerial(const std::string& name) {
    const Json node = nodeNamed(name);
    return node.is_null() ? "" : node["info"]["props"].value("object.serial", Json()).dump();
}

// The ids of the links from the node called `from` to the one called `to`.
std::vector<std::string> linksBetween(const std::string& from, const std::string& to) {
    const std::string output = nodeId(from);
    const std::string input = nodeId(to);
    std::vector<std::string> ids;
    const Json objects = Json::parse(run({"pw-dump"}), nullptr, false);
    if (objects.is_array() && !output.empty() && !input.empty())
        for (const Json& object : objects)
            if (object.value("type", "").ends_with("Link") &&
                std::to_string(object["info"].value("output-node-id", 0)) == output &&
                std::to_string(object["info"].value("input-node-id", 0)) == input)
                ids.push_back(std::to_string(object.value("id", 0)));
    return ids;
}

// Each hop the sound takes into the capture: the stream's links into the mixing node, and the
// mixing node's into the capture node. Until they are restored, the tone is gone.
TEST(TakenAway, LinksRemovedByAnotherClientAreMadeAgainWithinASecond) {
    auto alsa = aplay(toneFile(1000, 0.5));
    ASSERT_FALSE(waitForSinkInput("ALSA Playback").is_null());
    TapRun tap;
    ASSERT_TRUE(tap.hears(1000, 0.4, 5s));
    const std::pair<const char*, const char*> hops[] = {{"ALSA Playback", "vesko-audio-mix"},
                                                        {"vesko-audio-mix", "vesko-audio-tap"}};
    for (const auto& [from, to] : hops) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(from) + " -> " + to + ", round " + std::to_string(round));
            const std::vector<std::string> links = linksBetween(from, to);
            ASSERT_EQ(links.size(), 2u) << harness::pwLink("-l");
            for (const std::string& link : links) run({"pw-link", "-d", link});
            const auto removed = Clock::now();
            EXPECT_TRUE(tap.hears(1000, 0.4, 1s)) << harness::pwLink("-l");
            EXPECT_LT(Clock::now() - removed, 1200ms);
        }
    }
    EXPECT_TRUE(serverAlive());
}

// Either of the tap's nodes: a new one takes its place, linked as the old one was.
TEST(TakenAway, TheTapsNodesDestroyedByAnotherClientAreMadeAnewWithinASecond) {
    auto pulse = paplay(toneFile(1000, 0.5));
    ASSERT_FALSE(waitForSinkInput("paplay").is_null());
    TapRun tap;
    ASSERT_TRUE(tap.hears(1000, 0.4, 5s));
    for (const char* name : {"vesko-audio-tap", "vesko-audio-mix"}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(name) + ", round " + std::to_string(round));
            const std::string node = nodeId(name);
            const std::string serial = nodeSerial(name);
            ASSERT_NE(node, "");
            ASSERT_NE(serial, "null");
            run({"pw-cli", "destroy", node});
            const auto destroyed = Clock::now();
            EXPECT_TRUE(tap.hears(1000, 0.4, 1s)) << harness::pwLink("-l");
            EXPECT_LT(Clock::now() - destroyed, 1200ms);
            EXPECT_NE(nodeSerial(name), serial);
        }
    }
    EXPECT_TRUE(tap.process->running());
    EXPECT_TRUE(serverAlive());
}

// ---------------------------------------------------------------------------------------------
// Who clocks the graph

// The ids of the nodes that drive a graph cycle now, with at least one follower. PipeWire 1.x's
// pw-top has a batch mode that lists each driver with its followers ("+ name") after it; on 0.3
// pw-profiler names the drivers it logs over a second.
std::set<std::string> drivingNodes() {
    std::set<std::string> ids;
    const std::string top = run({"pw-top", "-b", "-n", "2"});
    if (top.find("QUANT") != std::string::npos) {
        // The last frame only: each one starts with the header.
        std::istringstream lines(top.substr(top.rfind("QUANT")));
        std::string line, driver;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string state, id;
            fields >> state >> id;
            if (line.find(" + ") != std::string::npos) {
                if (!driver.empty()) ids.insert(driver);
            } else {
                driver = id;
            }
        }
        return ids;
    }
    const std::string out =
        run({"sh", "-c", "cd '" + harness::scratchDirectory() + "' && timeout -s INT 1 pw-profiler -o profiler.log"});
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("logging driver ", 0) == 0) ids.insert(line.substr(15));
    return ids;
}

// The mixing node sits beside the sinks the streams play into, linked to the same streams: it must
// never become their clock (a device sink would then follow a timer). The test sink was there
// before the tap. A sink made after the tap ranks below it only where the server lets it give up
// driving (PipeWire 1.x), so that case runs there.
TEST(Clocking, TheMixingNodeNeverClocksTheSinksBesideIt) {
    auto pulse = paplay(toneFile(1000, 0.5));
    ASSERT_FALSE(waitForSinkInput("paplay").is_null());
    TapRun tap;
    ASSERT_TRUE(tap.hears(1000, 0.4, 5s));
    std::set<std::string> drivers = drivingNodes();
    EXPECT_EQ(drivers.count(nodeId("test-sink")), 1u);
    EXPECT_EQ(drivers.count(nodeId("vesko-audio-mix")), 0u);

    // PipeWire 0.3 makes every null sink a driver, and a later one without a driver priority can
    // rank below the mixing node (docs/pipewire.md): nothing to check there.
    if (onPipeWire03()) GTEST_SKIP() << "PipeWire " << serverVersion() << ": a later sink may follow the mixing node";
    Module later({"module-null-sink", "sink_name=latersink", "channels=2"});
    auto moved = paplay(toneFile(440, 0.5), {"--device=latersink"});
    ASSERT_TRUE(tap.hears(440, 0.4, 5s));
    // The two sinks now share a follower, so one of them clocks both, as with any recorder that
    // takes streams from both.
    drivers = drivingNodes();
    EXPECT_EQ(drivers.count(nodeId("test-sink")) + drivers.count(nodeId("latersink")), 1u);
    EXPECT_EQ(drivers.count(nodeId("vesko-audio-mix")), 0u);
}

// ---------------------------------------------------------------------------------------------
// A stream in error

// The tap's stderr lines other than its one "started" line.
std::vector<std::string> linesBesidesStarted(const std::string& events) {
    std::vector<std::string> others;
    int started = 0;
    std::istringstream in(events);
    for (std::string line; std::getline(in, line);) {
        const Json event = Json::parse(line, nullptr, false);
        if (event.is_object() && event.value("event", "") == "started" && ++started == 1) continue;
        others.push_back(line);
    }
    return others;
}

// A stream whose client puts it into error (vesko-error-player: pw_stream_set_error, then the
// stream stopped) beside one that plays on, then disconnects it. The tap took the stream before;
// through the error (on 1.x with the graph worked out again 300 ms and 2.3 s in) and after it
// goes, the other one is in the capture at its full level in every 200 ms, and the tap writes
// nothing but its start.
TEST(InError, AStreamGoingIntoErrorBesideAPlayingOneLeavesThatOneInTheCapture) {
    auto music = harness::startPlayer(toneFile(1000, 0.5), "application.name = \"music\"");
    ASSERT_FALSE(waitForSinkInput("pw-play").is_null());
    TapRun tap;
    ASSERT_TRUE(tap.hears(1000, 0.45, 5s));
    ChildProcess faulty({VESKO_ERROR_PLAYER_PATH, "--name", "faulty", "--frequency", "660", "--amplitude", "0.4",
                         "--error-after", "1.5", "--disconnect-after", "4.5", "--exit-after", "60"});
    // The tap's capture in 200 ms pieces until the player says `line` (empty: for `timeout`): each
    // piece's level of the playing tone, the faulty one's highest, and whether the line came.
    struct Span {
        std::vector<double> music;
        double faulty = 0;
        bool reached = false;
    };
    const auto until = [&](const std::string& line, std::chrono::milliseconds timeout) {
        Span span;
        for (const auto end = Clock::now() + timeout; Clock::now() < end;) {
            const std::vector<float> piece = tap.record(200ms);
            span.music.push_back(harness::toneAmplitude(piece, kRate, 1000));
            span.faulty = std::max(span.faulty, harness::toneAmplitude(piece, kRate, 660));
            faulty.pumpFor(1ms);
            if (!line.empty() && (span.reached = faulty.out().find(line) != std::string::npos)) break;
        }
        return span;
    };
    const auto quietest = [](const Span& span) { return *std::min_element(span.music.begin(), span.music.end()); };

    const Span playing = until("error", 5s);
    ASSERT_TRUE(playing.reached) << faulty.out() << faulty.err();
    EXPECT_GT(playing.faulty, 0.3) << "the tap took the stream before its error";
    Span inError = until("", 500ms);  // the server labels it meanwhile
    EXPECT_EQ(nodesInError(), "faulty\n") << graphStates();
    const Span rest = until("disconnected", 4s);
    ASSERT_TRUE(rest.reached) << faulty.out() << faulty.err();
    inError.music.insert(inError.music.end(), rest.music.begin(), rest.music.end());
    const Span gone = until("", 1s);

    EXPECT_GT(quietest(inError), 0.45) << "the playing stream dropped out while the other was in error";
    EXPECT_GT(quietest(gone), 0.45) << "the playing stream dropped out when the other went";
    EXPECT_LT(gone.faulty, 0.01);
    EXPECT_EQ(linesBesidesStarted(tap.process->err()), std::vector<std::string>{});
    EXPECT_TRUE(tap.process->running());
    EXPECT_TRUE(serverAlive());
}

}  // namespace
}  // namespace vesko::pipewire_test
