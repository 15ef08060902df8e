// vesko-audio as a Flatpak application's helper: a private server that treats every client as
// sandboxed (scripts/private-pipewire.sh start DIR flatpak[=PERMS]), under WirePlumber's default
// access rules and under rules that give less. The player and the recorder are PulseAudio clients,
// whose connections pipewire-pulse makes unrestricted, so there is always something to capture and
// someone recording; only the helper (and pw-play, pw-record) is sandboxed.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
using Json = nlohmann::json;

constexpr double kRate = 48000;

struct AccessCase {
    const char* name;
    const char* access;      // the script's third argument
    bool supported;          // probe's answers
    const char* permission;
    const char* error;       // the error that ends tap and watch; nullptr: both run
    int status;
};

// WirePlumber 0.4 and 0.5 both give a Flatpak client "rx" by default: enough. Read alone lets the
// helper connect and list, but not make its nodes or bind the clients, so a tap would write
// nothing and a watch would list no one. No permissions at all (no rule for the client) leave the
// helper without an answer to its first round trip.
const AccessCase kCases[] = {
    {"DefaultRules", "flatpak", true, "granted", nullptr, 0},
    {"ReadOnly", "flatpak=r", true, "denied", "permission denied", -13},
    {"NoPermissions", "flatpak=-", false, "unknown", "server did not answer", -110},
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.access; }

std::unique_ptr<harness::ChildProcess> startHelper(const std::string& command) {
    return std::make_unique<harness::ChildProcess>(std::vector<std::string>{VESKO_AUDIO_PATH, command});
}

// The one line a command wrote to stderr before it exited 1 with nothing on stdout.
void expectEndsWithError(harness::ChildProcess& helper, const AccessCase& c) {
    ASSERT_TRUE(helper.waitExit(15s)) << helper.err();
    EXPECT_EQ(helper.exitStatus(), 1);
    EXPECT_EQ(helper.out(), "");
    std::istringstream lines(helper.err());
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const Json event = Json::parse(line, nullptr, false);
    EXPECT_EQ(event.value("event", ""), "error") << line;
    EXPECT_EQ(event.value("message", ""), c.error) << line;
    EXPECT_EQ(event.value("status", 0), c.status) << line;
    EXPECT_FALSE(std::getline(lines, line)) << helper.err();
}

// The first object of `type` whose properties have `key` = `value`, as pw-dump sees it: it is let
// through unrestricted (pw-link, which the harness's other helpers use, is sandboxed on 1.x).
// Null when there is none.
Json findObject(const std::string& type, const std::string& key, const std::string& value) {
    harness::ChildProcess dump({harness::which("pw-dump")});
    EXPECT_TRUE(dump.waitExit(10s));
    const Json objects = Json::parse(dump.out(), nullptr, false);
    if (!objects.is_array()) return nullptr;
    for (const Json& object : objects) {
        const Json info = object.value("info", Json::object());
        if (object.value("type", "") == type && info.value("props", Json::object()).value(key, "") == value) return info;
    }
    return nullptr;
}

class Flatpak : public ::testing::TestWithParam<AccessCase> {};

TEST_P(Flatpak, EachCommandAnswersWhatTheSandboxAllows) {
    const AccessCase& c = GetParam();
    harness::PrivateServer& server = harness::privateServer();
    server.tearDown();
    server.start(c.access);

    const std::string wav = harness::scratchDirectory() + "/tone.wav";
    harness::writeToneWav(wav, 60, {440, 0.5}, {440, 0.5});
    harness::ChildProcess player({harness::which("paplay"), wav});
    harness::ChildProcess recorder({harness::which("parecord"), "-d", "test-mic", "/dev/null"});
    ASSERT_TRUE(player.pumpUntil(
        [] {
            const Json stream = findObject("PipeWire:Interface:Node", "media.class", "Stream/Output/Audio");
            return stream.is_object() && stream.value("state", "") == "running";
        },
        10s));

    auto probe = startHelper("probe");
    ASSERT_TRUE(probe->waitExit(15s));
    EXPECT_EQ(probe->exitStatus(), 0);
    const Json result = Json::parse(probe->out(), nullptr, false);
    EXPECT_EQ(result.value("supported", !c.supported), c.supported) << probe->out();
    EXPECT_EQ(result.value("permission", ""), c.permission) << probe->out();

    auto tap = startHelper("tap");
    if (c.error) {
        expectEndsWithError(*tap, c);
    } else {
        ASSERT_TRUE(tap->waitForStderr("\"started\"", 10s)) << tap->err();
        // The case holds only if the helper really was sandboxed.
        const Json client = findObject("PipeWire:Interface:Client", "application.name", "vesko-audio");
        ASSERT_TRUE(client.is_object());
        EXPECT_EQ(client["props"].value("pipewire.access", ""), "flatpak");
        tap->pumpFor(500ms);
        const std::size_t from = tap->out().size() / sizeof(float) * sizeof(float);
        tap->pumpFor(1s);
        const std::vector<float> heard = harness::floatsFromBytes(tap->out().substr(from));
        EXPECT_NEAR(heard.size(), kRate, kRate * 0.2);
        EXPECT_NEAR(harness::toneAmplitude(heard, kRate, 440), 0.5, 0.1);
        tap->closeStdin();
        ASSERT_TRUE(tap->waitExit());
        EXPECT_EQ(tap->exitStatus(), 0) << tap->err();
    }

    auto watch = startHelper("watch");
    if (c.error) {
        expectEndsWithError(*watch, c);
    } else {
        const std::string pid = "\"pid\":" + std::to_string(recorder.pid());
        EXPECT_TRUE(watch->waitForStdout(pid, 10s)) << watch->out() << watch->err();
        watch->closeStdin();
        ASSERT_TRUE(watch->waitExit());
        EXPECT_EQ(watch->exitStatus(), 0) << watch->err();
    }
}

// `argv` in a sandbox as Flatpak makes one, as far as PipeWire can tell: a root of its own holding
// the host's directories and a /.flatpak-info naming the application. Same pid namespace, so the
// server's record of the client's pid leads to that root.
std::vector<std::string> sandboxed(const std::string& info, std::vector<std::string> argv) {
    std::vector<std::string> command{harness::which("bwrap"), "--die-with-parent", "--tmpfs", "/"};
    for (const auto& entry : std::filesystem::directory_iterator("/")) {
        const std::string path = entry.path().string();
        if (path == "/proc" || path == "/dev") continue;
        if (entry.is_symlink()) command.insert(command.end(), {"--symlink", std::filesystem::read_symlink(path).string(), path});
        else if (entry.is_directory()) command.insert(command.end(), {"--bind", path, path});
    }
    command.insert(command.end(), {"--proc", "/proc", "--dev", "/dev", "--ro-bind", info, "/.flatpak-info", "--"});
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

// A real sandbox on a server that leaves access to its own rules: the application's ID is what
// excludes its streams (PipeWire and PulseAudio ones) and names its recorders, and the helper
// beside them works as outside.
TEST(FlatpakSandbox, TheApplicationIdNamesItsStreamsAndTheHelperWorksBesideThem) {
    try {
        harness::which("bwrap");
    } catch (const std::exception&) {
        GTEST_SKIP() << "no bwrap (bubblewrap) to make a sandbox with";
    }
    harness::PrivateServer& server = harness::privateServer();
    server.tearDown();
    server.start();
    const std::string files = harness::scratchDirectory();
    const std::string info = files + "/flatpak-info";
    std::ofstream(info) << "[Application]\nname=org.example.Recorder\n";
    harness::writeToneWav(files + "/host.wav", 60, {440, 0.3}, {440, 0.3});
    harness::writeToneWav(files + "/own.wav", 60, {1000, 0.3}, {1000, 0.3});
    harness::writeToneWav(files + "/own-pulse.wav", 60, {1500, 0.3}, {1500, 0.3});
    // The host's music, and the application's own sound (through PipeWire, and through
    // PulseAudio, whose connection pipewire-pulse makes for it) and microphone recording.
    harness::ChildProcess music({harness::which("paplay"), files + "/host.wav"});
    harness::ChildProcess own(sandboxed(info, {harness::which("pw-play"), files + "/own.wav"}));
    harness::ChildProcess ownPulse(sandboxed(info, {harness::which("paplay"), files + "/own-pulse.wav"}));
    harness::ChildProcess recorder(sandboxed(info, {harness::which("pw-record"), "--target", "test-mic", "/dev/null"}));

    harness::ChildProcess probe(sandboxed(info, {VESKO_AUDIO_PATH, "probe"}));
    ASSERT_TRUE(probe.waitExit(15s));
    EXPECT_EQ(Json::parse(probe.out(), nullptr, false).value("permission", ""), "granted") << probe.out();

    for (const bool excluding : {false, true}) {
        SCOPED_TRACE(excluding ? "excluding the application" : "excluding nothing");
        std::vector<std::string> argv{VESKO_AUDIO_PATH, "tap"};
        if (excluding) argv.insert(argv.end(), {"--exclude-bundle", "org.example.Recorder"});
        harness::ChildProcess tap(sandboxed(info, argv));
        ASSERT_TRUE(tap.waitForStderr("\"started\"", 10s)) << tap.err();
        const Json client = findObject("PipeWire:Interface:Client", "application.name", "vesko-audio");
        ASSERT_TRUE(client.is_object());
        EXPECT_EQ(client["props"].value("pipewire.access", ""), "flatpak");
        EXPECT_EQ(client["props"].value("pipewire.access.portal.app_id", ""), "org.example.Recorder");
        tap.pumpFor(1s);
        const std::size_t from = tap.out().size() / sizeof(float) * sizeof(float);
        tap.pumpFor(1s);
        const std::vector<float> heard = harness::floatsFromBytes(tap.out().substr(from));
        EXPECT_NEAR(harness::toneAmplitude(heard, kRate, 440), 0.3, 0.06);
        for (const double frequency : {1000.0, 1500.0}) {
            const double amplitude = harness::toneAmplitude(heard, kRate, frequency);
            if (excluding) EXPECT_LT(amplitude, 0.01) << frequency << " Hz";
            else EXPECT_NEAR(amplitude, 0.3, 0.06) << frequency << " Hz";
        }
        tap.closeStdin();
        ASSERT_TRUE(tap.waitExit());
        EXPECT_EQ(tap.exitStatus(), 0) << tap.err();
    }

    harness::ChildProcess watch(sandboxed(info, {VESKO_AUDIO_PATH, "watch"}));
    EXPECT_TRUE(watch.waitForStdout("\"bundle\":\"org.example.Recorder\"", 10s)) << watch.out() << watch.err();
    watch.closeStdin();
    ASSERT_TRUE(watch.waitExit());
    EXPECT_EQ(watch.exitStatus(), 0) << watch.err();
}

INSTANTIATE_TEST_SUITE_P(Access, Flatpak, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesko::pipewire_test
