// vesko-audio as a parent application runs it, against the private server: real players and
// recorders, and assertions on the captured signal itself.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/utsname.h>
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
using harness_child = vesko::testing::ChildProcess;
namespace harness = vesko::testing;
using Json = nlohmann::json;

constexpr double kRate = 48000;

std::unique_ptr<harness_child> startHelper(std::vector<std::string> arguments, harness::ChildOptions options = {}) {
    arguments.insert(arguments.begin(), VESKO_AUDIO_PATH);
    return std::make_unique<harness_child>(std::move(arguments), std::move(options));
}

std::string toneFile(harness::Tone left, harness::Tone right) {
    static std::map<std::string, std::string> files;
    const std::string key = std::to_string(left.frequency) + "/" + std::to_string(left.amplitude) + "/" +
                            std::to_string(right.frequency) + "/" + std::to_string(right.amplitude);
    auto it = files.find(key);
    if (it != files.end()) return it->second;
    const std::string path = harness::scratchDirectory() + "/tone.wav";
    harness::writeToneWav(path, 60, left, right);
    return files[key] = path;
}

// Every JSON line of `text`.
std::vector<Json> jsonLines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line, nullptr, false));
    return lines;
}

// A running `tap`: started, its rate known.
struct TapRun {
    std::unique_ptr<harness_child> process;
    double rate = 0;

    explicit TapRun(std::vector<std::string> excludes = {}) {
        std::vector<std::string> arguments{"tap"};
        for (const std::string& prefix : excludes) arguments.insert(arguments.end(), {"--exclude-bundle", prefix});
        process = startHelper(arguments);
        EXPECT_TRUE(process->waitForStderr("\"started\"", 10s)) << process->err();
        for (const Json& line : jsonLines(process->err()))
            if (line.is_object() && line.value("event", "") == "started") rate = line.value("sampleRate", 0.0);
    }
    // What arrives on stdout over `duration`, as samples.
    std::vector<float> record(std::chrono::milliseconds duration) {
        process->pumpFor(10ms);
        const std::size_t from = process->out().size() / sizeof(float) * sizeof(float);
        process->pumpFor(duration);
        return harness::floatsFromBytes(process->out().substr(from));
    }
};


// A client that claims to be process `claimed`: a configuration drop-in of its own puts
// application.process.id among its context properties, which its connection carries.
std::unique_ptr<harness_child> startClaiming(const std::string& claimed, std::vector<std::string> argv) {
    const std::string config = harness::scratchDirectory() + "/claim";
    // pw-play and pw-record read client-rt.conf on 0.3, client.conf on 1.x.
    for (const char* drop : {"client.conf.d", "client-rt.conf.d"}) {
        std::filesystem::create_directories(config + "/pipewire/" + drop);
        std::ofstream(config + "/pipewire/" + drop + "/claim.conf")
            << "context.properties = { application.process.id = " << claimed << " }\n";
    }
    harness::ChildOptions options;
    options.extraEnvironment = {"XDG_CONFIG_HOME=" + config};
    return std::make_unique<harness_child>(std::move(argv), options);
}

std::unique_ptr<harness_child> startClaimingRecorder(const std::string& claimed) {
    return startClaiming(claimed, {harness::which("pw-record"), "--target", "test-mic", "/dev/null"});
}

// ---------------------------------------------------------------------------------------------
// probe

TEST(Probe, ReportsTheKernelAndASupportedSystemWhenAServerAnswers) {
    auto probe = startHelper({"probe"});
    ASSERT_TRUE(probe->waitExit());
    EXPECT_EQ(probe->exitStatus(), 0);
    EXPECT_EQ(probe->err(), "");
    const Json result = Json::parse(probe->out());
    utsname names{};
    uname(&names);
    EXPECT_EQ(std::string(names.release).rfind(result.at("os").get<std::string>(), 0), 0u) << result;
    EXPECT_EQ(result.at("supported"), true);
    EXPECT_TRUE(result.at("permission") == "granted" || result.at("permission") == "denied" ||
                result.at("permission") == "unknown");
}

// ---------------------------------------------------------------------------------------------
// tap

TEST(Tap, CapturesIncludedApplicationsAtTheAverageOfTheirChannelsAndNotExcludedOnes) {
    auto first = harness::startPlayer(toneFile({440, 0.6}, {440, 0.2}), R"(application.id = "org.example.first")");
    auto second = harness::startPlayer(toneFile({1000, 0.5}, {1000, 0.5}), R"(application.id = "org.example.second")");
    for (const auto end = std::chrono::steady_clock::now() + 10s;
         harness::streamsIntoSink() < 2 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(20ms);  // until both play into the sink

    TapRun tap({"org.example.sec"});
    EXPECT_EQ(tap.rate, kRate);
    EXPECT_EQ(jsonLines(tap.process->err()).at(0).value("channels", 0), 2);
    tap.record(1s);
    const std::vector<float> heard = tap.record(3s);
    ASSERT_GT(heard.size(), 2 * kRate);
    EXPECT_NEAR(harness::toneAmplitude(heard, kRate, 440), 0.4, 0.1);
    EXPECT_LT(harness::peakWindowAmplitude(heard, kRate, 1000), 0.02);
    // stderr carries the event lines and nothing of PipeWire's.
    for (const Json& line : jsonLines(tap.process->err())) EXPECT_TRUE(line.is_object()) << tap.process->err();
}

TEST(Tap, ApplicationsThatStartLaterAreCapturedOrLeftOutByTheirBundle) {
    TapRun tap({"org.example.excluded"});
    tap.record(500ms);
    auto excluded = harness::startPlayer(toneFile({1000, 0.5}, {1000, 0.5}), R"(application.id = "org.example.excluded.late")");
    auto included = harness::startPlayer(toneFile({440, 0.5}, {440, 0.5}), R"(application.id = "org.example.included.late")");
    const std::vector<float> heard = tap.record(4s);
    EXPECT_LT(harness::peakWindowAmplitude(heard, kRate, 1000), 0.02);
    EXPECT_NEAR(harness::toneAmplitude(harness::lastSeconds(heard, kRate, 1), kRate, 440), 0.5, 0.1);
}

TEST(Tap, CapturesAPlayerThatClaimsTheParentsPid) {
    // Taken at its word, it would be left out as the parent.
    TapRun tap;
    tap.record(500ms);
    auto claimer = startClaiming(std::to_string(::getpid()), {harness::which("pw-play"), toneFile({440, 0.5}, {440, 0.5})});
    const std::vector<float> heard = tap.record(3s);
    EXPECT_NEAR(harness::toneAmplitude(harness::lastSeconds(heard, kRate, 1), kRate, 440), 0.5, 0.1);
}

TEST(Tap, SilenceArrivesAsZerosAtTheGraphRate) {
    TapRun tap;
    tap.record(500ms);
    // The rate as the reader sees it: the slope of bytes read over time, fitted over every read,
    // so that what happens to sit in the pipe at either end of the span hardly counts.
    std::vector<std::pair<double, double>> points;  // seconds, samples
    const auto begin = std::chrono::steady_clock::now();
    const std::size_t from = tap.process->out().size();
    tap.process->pumpUntil(
        [&] {
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            points.emplace_back(t, static_cast<double>(tap.process->out().size() - from) / sizeof(float));
            return t > 8;
        },
        20s);
    EXPECT_NEAR(harness::fittedSlope(points), kRate, kRate * 0.02);
    const std::vector<float> heard = harness::floatsFromBytes(tap.process->out().substr(from / 4 * 4));
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](float s) { return s == 0.0f; }));
}

TEST(Tap, AClosedStdoutDoesNotEndIt) {
    auto player = harness::startPlayer(toneFile({440, 0.5}, {440, 0.5}));
    TapRun tap;
    tap.process->closeStdout();
    tap.process->pumpFor(2s);
    EXPECT_TRUE(tap.process->running());
    tap.process->signal(SIGTERM);
    ASSERT_TRUE(tap.process->waitExit());
    EXPECT_EQ(tap.process->exitStatus(), 0);
}

TEST(Tap, AParentThatStopsReadingHoldsUpNobodyElse) {
    auto player = harness::startPlayer(toneFile({440, 0.5}, {440, 0.5}));
    TapRun tap;
    auto recorder = harness::startSinkRecorder();
    recorder->pumpFor(1s);

    // The tap's pipe fills and its writes block; the graph must keep running for the recorder.
    const std::size_t before = recorder->out().size();
    const auto begin = std::chrono::steady_clock::now();
    recorder->pumpFor(5s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const auto received = harness::floatsFromBytes(recorder->out().substr(before / 4 * 4));
    EXPECT_NEAR(received.size() / kRate, seconds, seconds * 0.1);
    EXPECT_GT(harness::toneAmplitude(received, kRate, 440), 0.3);  // its own downmix decides the level

    // Reading again, the tap delivers the tone again.
    tap.record(1s);
    const std::vector<float> heard = tap.record(2s);
    EXPECT_NEAR(heard.size() / kRate, 2, 0.3);
    EXPECT_NEAR(harness::toneAmplitude(heard, kRate, 440), 0.5, 0.1);
}

// ---------------------------------------------------------------------------------------------
// Endings of tap and watch

struct EndingCase {
    const char* name;
    const char* command;
    int signo;  // 0: the parent closes stdin
};

class EndingTest : public ::testing::TestWithParam<EndingCase> {};

TEST_P(EndingTest, EndsWithStatusZeroAndPrintsNothingMore) {
    auto helper = startHelper({GetParam().command});
    if (std::string(GetParam().command) == "tap")
        ASSERT_TRUE(helper->waitForStderr("\"started\"", 10s)) << helper->err();
    else
        ASSERT_TRUE(helper->waitForStdout("\n", 10s)) << helper->err();
    helper->pumpFor(300ms);
    const std::string errBefore = helper->err();
    if (GetParam().signo)
        helper->signal(GetParam().signo);
    else
        helper->closeStdin();
    ASSERT_TRUE(helper->waitExit(10s));
    EXPECT_TRUE(helper->exitedNormally()) << "signal " << helper->termSignal();
    EXPECT_EQ(helper->exitStatus(), 0);
    EXPECT_EQ(helper->err(), errBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, EndingTest,
    ::testing::Values(EndingCase{"TapSigterm", "tap", SIGTERM}, EndingCase{"TapSigint", "tap", SIGINT},
                      EndingCase{"TapSighup", "tap", SIGHUP}, EndingCase{"TapStdinEof", "tap", 0},
                      EndingCase{"WatchSigterm", "watch", SIGTERM}, EndingCase{"WatchSigint", "watch", SIGINT},
                      EndingCase{"WatchSighup", "watch", SIGHUP}, EndingCase{"WatchStdinEof", "watch", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// An end request ends the helper within a second whatever holds its main thread: a write to a
// stdout nobody reads, or a server that does not answer while it connects.
struct HeldCase {
    const char* name;
    const char* command;
    int signo;  // 0: the parent closes stdin
    bool stdoutFull;  // else: the server is stopped (SIGSTOP) while the helper starts
};
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldEndingTest : public ::testing::TestWithParam<HeldCase> {};

pid_t serverPid() {
    std::ifstream file(harness::privateServer().directory() + "/pipewire.pid");
    pid_t pid = 0;
    file >> pid;
    return pid;
}

TEST_P(HeldEndingTest, EndsWithStatusZeroWithinASecond) {
    const HeldCase& c = GetParam();
    const pid_t server = serverPid();
    ASSERT_GT(server, 0);
    harness::ChildOptions options;
    options.stdoutFull = c.stdoutFull;
    if (!c.stdoutFull) ::kill(server, SIGSTOP);
    auto helper = startHelper({c.command}, options);
    // Long enough to be blocked: in the first write (the inputs line, or samples), or in connecting.
    helper->pumpFor(1500ms);
    EXPECT_TRUE(helper->running());
    const auto asked = std::chrono::steady_clock::now();
    if (c.signo)
        helper->signal(c.signo);
    else
        helper->closeStdin();
    const bool ended = helper->waitExit(5s);
    const auto took = std::chrono::steady_clock::now() - asked;
    if (!c.stdoutFull) ::kill(server, SIGCONT);
    ASSERT_TRUE(ended);
    EXPECT_LT(took, 1s);
    EXPECT_TRUE(helper->exitedNormally()) << "signal " << helper->termSignal();
    EXPECT_EQ(helper->exitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, HeldEndingTest,
    ::testing::Values(HeldCase{"WatchFullStdoutSigterm", "watch", SIGTERM, true},
                      HeldCase{"WatchFullStdoutStdinEof", "watch", 0, true},
                      HeldCase{"TapFullStdoutSigterm", "tap", SIGTERM, true},
                      HeldCase{"TapFullStdoutStdinEof", "tap", 0, true},
                      HeldCase{"TapStoppedServerSigterm", "tap", SIGTERM, false},
                      HeldCase{"TapStoppedServerStdinEof", "tap", 0, false},
                      HeldCase{"WatchStoppedServerSigterm", "watch", SIGTERM, false},
                      HeldCase{"WatchStoppedServerStdinEof", "watch", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// watch

// The inputs lines `watch` wrote so far.
std::vector<Json> inputsLines(const harness_child& watch) {
    std::vector<Json> lines;
    for (const Json& line : jsonLines(watch.out()))
        if (line.is_object() && line.contains("inputs")) lines.push_back(line.at("inputs"));
    return lines;
}

bool lists(const Json& inputs, pid_t pid) {
    return std::any_of(inputs.begin(), inputs.end(), [pid](const Json& e) { return e.value("pid", -2) == pid; });
}

TEST(Watch, ListsAMicrophoneRecorderWithinAPollAndDropsItWhenItStops) {
    const std::string bundle = "org.example.\"quoted\\recorder\"";
    auto watch = startHelper({"watch", "--exclude-bundle", "org.example.hidden"});
    ASSERT_TRUE(watch->waitForStdout("\n", 10s)) << watch->err();
    EXPECT_EQ(inputsLines(*watch).at(0), Json::array());

    auto monitor = harness::startSinkRecorder(R"(application.id = "org.example.monitor")");
    auto hidden = harness::startMicrophoneRecorder(R"(application.id = "org.example.hidden.recorder")");
    auto recorder = harness::startMicrophoneRecorder(R"(application.id = "org.example.\"quoted\\recorder\"")");
    ASSERT_TRUE(watch->pumpUntil([&] { return lists(inputsLines(*watch).back(), recorder->pid()); }, 5s))
        << watch->out();
    const Json listed = inputsLines(*watch).back();
    EXPECT_EQ(listed, Json::parse(R"([{"pid":)" + std::to_string(recorder->pid()) +
                                  R"(,"bundle":"org.example.\"quoted\\recorder\""}])"));
    EXPECT_EQ(listed.at(0).at("bundle"), bundle);

    recorder->signal(SIGTERM);
    recorder->waitExit();
    ASSERT_TRUE(watch->pumpUntil([&] { return inputsLines(*watch).back() == Json::array(); }, 5s)) << watch->out();
    for (const Json& inputs : inputsLines(*watch)) {
        EXPECT_FALSE(lists(inputs, monitor->pid())) << inputs;
        EXPECT_FALSE(lists(inputs, hidden->pid())) << inputs;
    }
    watch->signal(SIGTERM);
    EXPECT_TRUE(watch->waitExit());
}

TEST(Watch, NeverListsATapBesideIt) {
    TapRun tap;
    auto watch = startHelper({"watch"});
    auto recorder = harness::startMicrophoneRecorder();
    // Once the recorder is listed, the watch has had the tap's client in view for a tick or more.
    EXPECT_TRUE(watch->pumpUntil(
        [&] {
            tap.process->pumpFor(1ms);
            return !inputsLines(*watch).empty() && lists(inputsLines(*watch).back(), recorder->pid());
        },
        5s))
        << watch->out();
    for (const Json& inputs : inputsLines(*watch)) EXPECT_FALSE(lists(inputs, tap.process->pid())) << inputs;
    recorder->signal(SIGTERM);
    recorder->waitExit();
    watch->signal(SIGTERM);
    EXPECT_TRUE(watch->waitExit());
}

struct PidCase {
    const char* name;
    std::function<std::unique_ptr<harness_child>()> start;
};
void PrintTo(const PidCase& c, std::ostream* os) { *os << c.name; }

class WatchPid : public ::testing::TestWithParam<PidCase> {};

// The pid listed is the one the server took from the socket: a recorder claiming the parent's pid
// stays listed (it was taken for the parent and left out), one claiming -5 is not listed as -5. A
// PulseAudio client, whose connection is pipewire-pulse's, is listed under its own pid, not the
// relay's.
TEST_P(WatchPid, ListsARecorderUnderItsOwnPid) {
    auto watch = startHelper({"watch"});
    ASSERT_TRUE(watch->waitForStdout("\n", 10s)) << watch->err();
    auto recorder = GetParam().start();
    EXPECT_TRUE(watch->pumpUntil([&] { return lists(inputsLines(*watch).back(), recorder->pid()); }, 5s))
        << watch->out();
    for (const Json& inputs : inputsLines(*watch))
        for (const Json& entry : inputs) {
            EXPECT_GT(entry.value("pid", -2), 0) << inputs;
            EXPECT_NE(entry.value("pid", -2), ::getpid()) << inputs;
        }
    recorder->signal(SIGTERM);
    recorder->waitExit();
    watch->signal(SIGTERM);
    EXPECT_TRUE(watch->waitExit());
}

INSTANTIATE_TEST_SUITE_P(
    Claims, WatchPid,
    ::testing::Values(PidCase{"ParentsPid", [] { return startClaimingRecorder(std::to_string(::getpid())); }},
                      PidCase{"MinusFive", [] { return startClaimingRecorder("-5"); }},
                      PidCase{"PulseClient",
                              [] {
                                  return std::make_unique<harness_child>(std::vector<std::string>{
                                      harness::which("parec"), "--file-format=wav", "-d", "test-mic", "/dev/null"});
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The server going away (last: it restarts the server)

// CPU seconds a process has used so far.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST(ServerLoss, TapAndWatchKeepTheirLifetimeWithoutSpinning) {
    TapRun tap;
    auto watch = startHelper({"watch"});
    ASSERT_TRUE(watch->waitForStdout("\n", 10s));
    harness::privateServer().stop();
    tap.process->pumpFor(1s);
    watch->pumpFor(100ms);
    const double tapBefore = cpuSeconds(tap.process->pid()), watchBefore = cpuSeconds(watch->pid());
    tap.process->pumpFor(3s);
    watch->pumpFor(100ms);
    EXPECT_LT(cpuSeconds(tap.process->pid()) - tapBefore, 0.3);
    EXPECT_LT(cpuSeconds(watch->pid()) - watchBefore, 0.3);
    EXPECT_TRUE(tap.process->running());
    EXPECT_TRUE(watch->running());

    tap.process->signal(SIGTERM);
    watch->closeStdin();
    ASSERT_TRUE(tap.process->waitExit());
    ASSERT_TRUE(watch->waitExit());
    EXPECT_EQ(tap.process->exitStatus(), 0);
    EXPECT_EQ(watch->exitStatus(), 0);
    harness::privateServer().start();
}

}  // namespace
}  // namespace vesko::pipewire_test
