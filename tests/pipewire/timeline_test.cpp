// The tap's timeline against the private server: sample N is N / rate seconds after the first,
// whatever the graph, the parent or the server does meanwhile. Counts are fitted slopes or totals
// over a run, with tolerances; waits have deadlines.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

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
using Child = harness::ChildProcess;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point begin) { return std::chrono::duration<double>(Clock::now() - begin).count(); }

std::string toneFile(double frequency, double seconds = 60) {
    const std::string path = harness::scratchDirectory() + "/tone-" + std::to_string(int(frequency)) + "-" +
                             std::to_string(int(seconds)) + ".wav";
    harness::writeToneWav(path, seconds, {frequency, 0.5}, {frequency, 0.5});
    return path;
}

// Runs a PipeWire tool against the private server to its end.
void runTool(std::vector<std::string> arguments) {
    arguments[0] = harness::which(arguments[0]);
    Child tool(std::move(arguments));
    ASSERT_TRUE(tool.waitExit(10s)) << tool.err();
}

std::vector<Json> warnings(const Child& tap, const std::string& message) {
    std::vector<Json> lines;
    std::istringstream in(tap.err());
    for (std::string text; std::getline(in, text);) {
        const Json line = Json::parse(text, nullptr, false);
        if (line.is_object() && line.value("event", "") == "warning" && line.value("message", "") == message)
            lines.push_back(line);
    }
    return lines;
}

struct Tap {
    std::unique_ptr<Child> process;
    double rate = 0;

    Tap() {
        process = std::make_unique<Child>(std::vector<std::string>{VESKO_AUDIO_PATH, "tap"});
        EXPECT_TRUE(process->waitForStderr("\"started\"", 10s)) << process->err();
        std::istringstream in(process->err());
        for (std::string text; std::getline(in, text);) {
            const Json line = Json::parse(text, nullptr, false);
            if (line.is_object() && line.value("event", "") == "started") rate = line.value("sampleRate", 0.0);
        }
        process->pumpFor(300ms);
    }
    std::size_t samples() const { return process->out().size() / sizeof(float); }
};

// Samples per second as a reader sees them, fitted over every read for `seconds` while `meanwhile`
// runs every `period`; the counts of `others` are read and fitted alike.
struct Slopes {
    double tap = 0;
    std::vector<double> others;
};
Slopes readWhile(Tap& tap, double seconds, std::chrono::milliseconds period, const std::function<void(int)>& meanwhile,
                 std::vector<std::function<double()>> others = {}) {
    std::vector<std::pair<double, double>> points;
    std::vector<std::vector<std::pair<double, double>>> otherPoints(others.size());
    const auto begin = Clock::now();
    auto next = begin;
    int step = 0;
    while (secondsSince(begin) < seconds) {
        if (Clock::now() >= next) {
            meanwhile(step++);
            next += period;
        }
        tap.process->pumpFor(10ms);
        points.emplace_back(secondsSince(begin), static_cast<double>(tap.samples()));
        for (std::size_t i = 0; i < others.size(); ++i) {
            otherPoints[i].emplace_back(secondsSince(begin), others[i]());
        }
    }
    Slopes slopes{harness::fittedSlope(points), {}};
    for (const auto& series : otherPoints) slopes.others.push_back(harness::fittedSlope(series));
    return slopes;
}

// ---------------------------------------------------------------------------------------------
// The graph changing under the capture

// `seconds` of two start/stops a second: 0.1 % is 30 ms in half a minute, far less than the frames
// the skipped cycles would cost (about 0.6 %, 180 ms). With a steady player beside them, the
// sink's monitor always has something to follow; without one, the sink's quantum goes between
// 1024 and 2048 with every sound, and the capture goes onto the server's idle timer between them.
void streamsStartAndStopFor(double seconds, bool steadyPlayer) {
    const std::string tone = toneFile(440);
    std::unique_ptr<Child> keep;
    if (steadyPlayer) keep = harness::startPlayer(toneFile(440, seconds + 30));
    Tap tap;
    // pw-record of the sink's monitor into a file, so that the reference never waits for a pipe.
    const std::string recording = harness::scratchDirectory() + "/monitor.wav";
    Child recorder({harness::which("pw-record"), "--target", "test-sink", "-P", "{ stream.capture.sink = true }",
                    "--channels", "1", "--format", "f32", recording});
    auto recorded = [&] {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(recording, error);
        return error ? 0.0 : static_cast<double>(bytes / 4);
    };
    std::unique_ptr<Child> churn;
    const Slopes slopes = readWhile(tap, seconds, 250ms, [&](int step) {
        if (step % 2 == 0)
            churn = harness::startPlayer(tone);
        else
            churn.reset();
    }, {recorded});
    EXPECT_NEAR(slopes.tap, tap.rate, tap.rate * 0.001);
    // pw-record misses some of these cycles itself on this machine (0.1-0.4 %): the tap keeps time
    // at least as well as the reference.
    EXPECT_LE(std::abs(slopes.tap - tap.rate), std::max(std::abs(slopes.others.at(0) - tap.rate), tap.rate * 0.001))
        << "pw-record: " << slopes.others.at(0);
    ::testing::Test::RecordProperty("tapSamplesPerSecond", std::to_string(slopes.tap));
    ::testing::Test::RecordProperty("pwRecordSamplesPerSecond", std::to_string(slopes.others.at(0)));
}

TEST(Timeline, IncludedStreamsStartingAndStoppingLoseNoTime) { streamsStartAndStopFor(30, true); }
// PipeWire 0.3's null sink counts a cycle ahead of its timer at the longer quantum, and the capture
// left it for the idle timer while it did: trusting its count alone ran 110 samples a second ahead
// here (13,312 frames in two minutes), a cycle at each such change of clock. Too few of those come
// in half a minute to show.
TEST(TimelineSoak, ShortSoundsAloneOnTheSinkForTwoMinutesLoseNoTime) { streamsStartAndStopFor(120, false); }

TEST(Timeline, TheFirstStreamComingAndTheLastGoingFillNothing) {
    // The capture runs on the server's own timer while nothing plays, and on the sink's clock while
    // something does: the change of clock between them is no lost audio. The tap starts beside a
    // player that has just started, as a recorder does when a meeting's sound begins.
    auto player = harness::startPlayer(toneFile(440));
    Tap tap;
    tap.process->pumpFor(1500ms);
    player.reset();
    tap.process->pumpFor(1500ms);
    player = harness::startPlayer(toneFile(440));
    tap.process->pumpFor(1500ms);
    EXPECT_TRUE(warnings(*tap.process, "frames filled").empty()) << tap.process->err();
    const std::vector<float> samples = harness::floatsFromBytes(tap.process->out());
    EXPECT_NEAR(harness::toneAmplitude(harness::lastSeconds(samples, tap.rate, 1), tap.rate, 440), 0.5, 0.1);
}

TEST(Timeline, SwitchingTheOutputDeviceDuplicatesNothing) {
    runTool({"pw-cli", "create-node", "adapter",
             "{ factory.name = support.null-audio-sink node.name = second-sink media.class = Audio/Sink "
             "audio.position = [ FL FR ] object.linger = true }"});
    auto player = harness::startPlayer(toneFile(440));
    Tap tap;
    // A switch a second: a cycle delivered twice at each would be 2 %, against 0.1 % allowed.
    const Slopes slopes = readWhile(tap, 20, 1s, [&](int step) {
        const char* sink = step % 2 == 0 ? "second-sink" : "test-sink";
        runTool({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink",
                 std::string("{ \"name\": \"") + sink + "\" }", "Spa:String:JSON"});
    });
    runTool({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink", "{ \"name\": \"test-sink\" }",
             "Spa:String:JSON"});
    EXPECT_NEAR(slopes.tap, tap.rate, tap.rate * 0.001);
}

TEST(Timeline, AGraphRateChangeIsConvertedToTheStartedRate) {
    auto player = harness::startPlayer(toneFile(440));
    Tap tap;
    ASSERT_EQ(tap.rate, 48000);
    struct ForcedRate {  // the graph back at its own rate, whatever the test's outcome
        ~ForcedRate() { runTool({"pw-metadata", "-n", "settings", "0", "clock.force-rate", "0"}); }
    } forced;
    for (const int graphRate : {44100, 96000}) {
        SCOPED_TRACE(graphRate);
        runTool({"pw-metadata", "-n", "settings", "0", "clock.force-rate", std::to_string(graphRate)});
        tap.process->pumpFor(1s);  // the change settles
        const std::size_t from = tap.samples();
        const Slopes slopes = readWhile(tap, 5, 1s, [](int) {});
        EXPECT_NEAR(slopes.tap, tap.rate, tap.rate * 0.005);
        // Read at the started rate, the tone is where it was played, at its level; passed on
        // unconverted it would read at 440 * graphRate / 48000 Hz.
        const std::vector<float> samples = harness::floatsFromBytes(tap.process->out().substr(from * 4));
        EXPECT_NEAR(harness::toneAmplitude(samples, tap.rate, 440), 0.5, 0.05);
        EXPECT_LT(harness::toneAmplitude(samples, tap.rate, 440.0 * graphRate / tap.rate), 0.05);
        tap.process->pumpFor(1100ms);  // a warning line per kind and second at most
        const std::vector<Json> converted = warnings(*tap.process, "rate converted");
        ASSERT_FALSE(converted.empty()) << tap.process->err();
        EXPECT_EQ(converted.back().value("sampleRate", 0.0), graphRate) << tap.process->err();
    }
}

// Low-latency desktops run the graph at small quanta: the hand-off from the real-time thread must
// hold as much time of 32-frame cycles as of 8192-frame ones while delivery drains in batches. A
// ring of too few cycles filled 22,000-42,000 frames of every 10 s at a quantum of 32. What is left
// here is a stray cycle now and then at 32 and 64 while other work runs: a cycle the server did
// not run the capture in, told as frames filled (bench/small_quanta.py: far fewer than the players
// miss, and than pw-record's recording of the monitor lacks, untold, beside it): recorded, and
// bounded far below what an overflowing ring loses. 30 s a quantum is what the promise is
// checked at; VESKO_QUANTUM_SECONDS sets less where timing is not what a run checks (sanitizers).
int quantumSeconds() { return harness::positiveFromEnvironment("VESKO_QUANTUM_SECONDS", 30); }

TEST(Timeline, EveryQuantumLosesNothingWhileTheParentReads) {
    const int seconds = quantumSeconds();
    RecordProperty("secondsPerQuantum", std::to_string(seconds));
    struct ForcedQuantum {  // the graph back at its own quantum, whatever the test's outcome
        ~ForcedQuantum() { runTool({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", "0"}); }
    } forced;
    const std::string tone = toneFile(440);
    for (const int quantum : {32, 64, 1024, 8192}) {
        SCOPED_TRACE(quantum);
        runTool({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(quantum)});
        auto player = harness::startPlayer(tone);
        Tap tap;
        tap.process->pumpFor(1s);  // the start, its links and the quantum's change settle
        const std::size_t before = warnings(*tap.process, "frames filled").size();
        const std::size_t from = tap.samples();
        const Slopes slopes = readWhile(tap, seconds, 1s, [](int) {});
        tap.process->pumpFor(1100ms);  // a warning of the last second is out too
        const std::vector<Json> filled = warnings(*tap.process, "frames filled");
        std::int64_t frames = 0;
        for (std::size_t i = before; i < filled.size(); ++i) frames += filled[i].value("frames", 0);
        RecordProperty("framesFilledAtQuantum" + std::to_string(quantum), std::to_string(frames));
        // Nothing on a quiet machine, at every quantum, on 0.3.65 and 1.4.2. With other work
        // beside it a 32- or 64-frame graph now and then misses a cycle's deadline (up to ten
        // cycles in 30 s on the build machine); the ring sized in cycles lost 1.3 s in 10 s at 32.
        // A thousandth of the run tells the two apart.
        EXPECT_LE(frames, std::int64_t(tap.rate * seconds / 1000)) << tap.process->err();
        EXPECT_NEAR(slopes.tap, tap.rate, tap.rate * 0.005);
        // The tone is there most of the time. Its level over the whole run is no measure of loss
        // (one break in its phase halves it, and pw-play misses its own deadlines at 32 frames
        // when other work runs: CI read 0.07); filled frames are.
        const std::vector<float> samples = harness::floatsFromBytes(tap.process->out().substr(from * 4));
        EXPECT_GT(harness::medianWindowAmplitude(samples, tap.rate, 440), 0.1);
    }
}

// ---------------------------------------------------------------------------------------------
// A parent that stops reading

// Not a parameterised test: those run after every plain one, and the server restart must come last.
void stallFor(std::chrono::seconds stall) {
    auto player = harness::startPlayer(toneFile(440, 90));
    Tap tap;
    // Counted from a capture in its stride (the player linked, the graph running the capture). A
    // cycle reaches the parent as the graph takes it, up to a quantum ahead of the clock: measured
    // from `started`, PipeWire 1.4's 2048-frame cycles put 20-70 ms more in the count, once, which
    // is not what a stall may cost.
    tap.process->pumpFor(1s);
    const std::size_t from = tap.samples();
    const auto begin = Clock::now();
    tap.process->pumpFor(1s);
    std::this_thread::sleep_for(stall);  // the pipe fills; nobody reads
    // Reading again: what was held up comes first, then the filled gap, then the present.
    tap.process->pumpFor(4s);
    const double seconds = secondsSince(begin);
    const double samples = static_cast<double>(tap.samples() - from);
    EXPECT_NEAR(samples / tap.rate, seconds, seconds * 0.005);
    ASSERT_FALSE(warnings(*tap.process, "frames filled").empty()) << tap.process->err();
    EXPECT_GT(warnings(*tap.process, "frames filled").at(0).value("frames", 0), 0);
    // The tone is back after the gap.
    EXPECT_NEAR(harness::toneAmplitude(harness::lastSeconds(harness::floatsFromBytes(tap.process->out()), tap.rate, 1),
                                       tap.rate, 440),
                0.5, 0.1);
}

// Five seconds take the path a minute takes (the ring full, cycles dropped, the gap filled on the
// next read); the minute is held once per full run, for what only length shows.
TEST(StalledParent, FiveSecondsComeAsZerosAndAWarning) { stallFor(5s); }
TEST(StalledParentSoak, SixtySecondsComeAsZerosAndAWarning) { stallFor(60s); }

// ---------------------------------------------------------------------------------------------
// A server that is there but runs no cycles

TEST(IdleGraph, NothingPlayingIsNoStall) {
    // The capture node asks for a driver and always processes: the graph runs it with nothing
    // linked, past WirePlumber's suspend of idle nodes after 5 s, so a pause in its cycles is a
    // fault, never the quiet of an idle desktop.
    Tap tap;
    const std::size_t from = tap.samples();
    const auto begin = Clock::now();
    tap.process->pumpFor(7s);
    const double seconds = secondsSince(begin);
    EXPECT_TRUE(warnings(*tap.process, "capture stalled").empty()) << tap.process->err();
    EXPECT_NEAR((tap.samples() - from) / tap.rate, seconds, seconds * 0.01);
}

TEST(StoppedServer, ZerosFlowByTheClockAndTheCyclesAfterArePlaced) {
    auto player = harness::startPlayer(toneFile(440));
    Tap tap;
    tap.process->pumpFor(1s);  // the player linked
    const std::size_t from = tap.samples();
    const auto begin = Clock::now();
    const int server = harness::privateServer().serverPid();
    ASSERT_GT(server, 0);
    struct Resume {  // whatever the outcome, the server runs again for the tests after this one
        int pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server};
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    const auto stopped = Clock::now();
    ASSERT_TRUE(tap.process->waitForStderr(R"("message":"capture stalled")", 3s)) << tap.process->err();
    EXPECT_LT(secondsSince(stopped), 1.0) << "told within a second of the stop";
    // The zeros for the half second before the line come at once, with it or just after it:
    // the rate is measured from a little later.
    tap.process->pumpFor(300ms);
    const std::size_t during = tap.samples();
    const auto duringAt = Clock::now();
    tap.process->pumpUntil([&] { return secondsSince(stopped) >= 3; }, 5s);
    const std::vector<float> zeros = harness::floatsFromBytes(tap.process->out().substr(during * 4));
    EXPECT_NEAR(zeros.size() / tap.rate / secondsSince(duringAt), 1, 0.05) << "zeros at the rate while stopped";
    EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](float s) { return s == 0.0f; }));
    ::kill(server, SIGCONT);

    const auto resumed = Clock::now();
    bool heard = false;
    while (!heard && secondsSince(resumed) < 3) {
        tap.process->pumpFor(100ms);
        const auto recent = harness::lastSeconds(harness::floatsFromBytes(tap.process->out()), tap.rate, 0.2);
        heard = harness::toneAmplitude(recent, tap.rate, 440) > 0.3;
    }
    EXPECT_TRUE(heard) << "no tone within 3 s of the server running again";
    EXPECT_TRUE(tap.process->waitForStderr(R"("message":"frames filled")", 3s)) << tap.process->err();
    tap.process->pumpFor(2s);
    const double seconds = secondsSince(begin);
    // Besides 1 %, what may be in flight at either end of the count: the delivery hands on about
    // 40 ms at a time, a quantum later than it was played (CI once read 5.163 s in 5.110 s). A
    // frame twice or missing after the stop would be off by the stop's seconds, not by that.
    EXPECT_NEAR((tap.samples() - from) / tap.rate, seconds, seconds * 0.01 + 0.1) << "no frame twice, none missing";
    EXPECT_TRUE(warnings(*tap.process, "server lost").empty()) << tap.process->err();
}

// ---------------------------------------------------------------------------------------------
// The server going away and coming back (last: it restarts the server)

TEST(ServerRestart, SilenceFlowsMeanwhileAndCaptureAndWatchComeBack) {
    Tap tap;
    auto watch = std::make_unique<Child>(std::vector<std::string>{VESKO_AUDIO_PATH, "watch"});
    ASSERT_TRUE(watch->waitForStdout("\n", 10s));
    // The tap was not read while the watch started: read its backlog first, so the count below
    // starts at the present.
    tap.process->pumpFor(500ms);
    const std::size_t from = tap.samples();
    const auto begin = Clock::now();

    harness::privateServer().stop();
    tap.process->pumpFor(500ms);
    const std::size_t gapFrom = tap.samples();
    tap.process->pumpFor(3s);
    const std::vector<float> gap = harness::floatsFromBytes(tap.process->out().substr(gapFrom * 4));
    EXPECT_NEAR(gap.size() / tap.rate, 3, 0.3);
    EXPECT_TRUE(std::all_of(gap.begin(), gap.end(), [](float s) { return s == 0.0f; }));

    harness::privateServer().start();
    const auto back = Clock::now();
    auto player = harness::startPlayer(toneFile(440));
    bool heard = false;
    while (!heard && secondsSince(back) < 3) {
        tap.process->pumpFor(100ms);
        const auto recent = harness::lastSeconds(harness::floatsFromBytes(tap.process->out()), tap.rate, 0.2);
        heard = harness::toneAmplitude(recent, tap.rate, 440) > 0.3;
    }
    EXPECT_TRUE(heard) << "no tone within 3 s of the server";
    tap.process->pumpFor(2s);
    const double seconds = secondsSince(begin);
    EXPECT_NEAR((tap.samples() - from) / tap.rate, seconds, seconds * 0.01);
    EXPECT_FALSE(warnings(*tap.process, "server lost").empty()) << tap.process->err();
    EXPECT_FALSE(warnings(*tap.process, "server back").empty()) << tap.process->err();
    EXPECT_TRUE(warnings(*tap.process, "update excluded").empty()) << tap.process->err();
    EXPECT_TRUE(warnings(*tap.process, "capture stalled").empty()) << "a lost server is no stall: " << tap.process->err();

    auto recorder = harness::startMicrophoneRecorder();
    const std::string listed = "\"pid\":" + std::to_string(recorder->pid());
    EXPECT_TRUE(watch->pumpUntil([&] { return watch->out().find(listed) != std::string::npos; }, 5s)) << watch->out();
}

}  // namespace
}  // namespace vesko::pipewire_test
