// The command line of the built vesko-audio, as a parent application sees it: what each argument
// vector prints where, and the exit status. No test reaches an audio server: every child gets a
// private, empty runtime directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "process/child_process.h"

namespace vesko::testing {
namespace {

const std::string kUsage = "usage: vesko-audio probe | tap | watch [--exclude-bundle <prefix>]\n";

// A runtime directory with no server socket in it, and none of the variables that could point the
// client library elsewhere.
class NoAudioServer {
public:
    NoAudioServer() {
        char pattern[] = "/tmp/vesko-no-server-XXXXXX";
        dir_ = ::mkdtemp(pattern);
    }
    ~NoAudioServer() { std::filesystem::remove_all(dir_); }

    ChildOptions options(std::vector<std::string> extra = {}) const {
        ChildOptions o;
        o.extraEnvironment = std::move(extra);
        o.extraEnvironment.push_back("XDG_RUNTIME_DIR=" + dir_);
        o.removeEnvironment = {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_DEBUG", "PIPEWIRE_LOG"};
        return o;
    }

private:
    std::string dir_;
};

std::vector<std::string> audioCommand(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), VESKO_AUDIO_PATH);
    return arguments;
}

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;  // after the program path
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsagePath : public ::testing::TestWithParam<UsageCase> {
protected:
    NoAudioServer noServer;
};

TEST_P(UsagePath, WritesTheUsageTextToStderrAndExitsTwo) {
    ChildProcess child(audioCommand(GetParam().arguments), noServer.options());
    ASSERT_TRUE(child.waitExit());
    ASSERT_TRUE(child.exitedNormally());
    EXPECT_EQ(child.exitStatus(), 2);
    EXPECT_EQ(child.err(), kUsage);
    EXPECT_EQ(child.out(), "");
}

INSTANTIATE_TEST_SUITE_P(
    CommandWords, UsagePath,
    ::testing::Values(UsageCase{"NoArguments", {}},
                      UsageCase{"EmptyWord", {""}},
                      UsageCase{"Capitalised", {"Tap"}},
                      UsageCase{"UpperCase", {"TAP"}},
                      UsageCase{"TrailingSpace", {"tap "}},
                      UsageCase{"LeadingSpace", {" tap"}},
                      UsageCase{"ExtraLetters", {"tapx"}},
                      UsageCase{"LetterMissing", {"ta"}},
                      UsageCase{"WatchLetterMissing", {"watc"}},
                      UsageCase{"ProbePlural", {"probes"}},
                      UsageCase{"OptionAsCommand", {"--exclude-bundle", "tap"}},
                      UsageCase{"CommandSecond", {"x", "probe"}}),
    [](const auto& info) { return info.param.name; });

TEST(UsagePathEmptyVector, AnArgumentVectorWithNoElementsGetsTheUsageText) {
    NoAudioServer noServer;
    ChildOptions options = noServer.options();
    options.emptyArgumentVector = true;
    ChildProcess child(audioCommand({}), options);
    ASSERT_TRUE(child.waitExit());
    ASSERT_TRUE(child.exitedNormally());
    EXPECT_EQ(child.exitStatus(), 2);
    EXPECT_EQ(child.err(), kUsage);
    EXPECT_EQ(child.out(), "");
}

// The kernel's release as probe reports it: major.minor.patch, 0 for a part it lacks.
std::string kernelVersion() {
    utsname names{};
    ::uname(&names);
    int parts[3] = {0, 0, 0};
    std::sscanf(names.release, "%d.%d.%d", &parts[0], &parts[1], &parts[2]);
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

class ProbeCommand : public ::testing::TestWithParam<std::vector<std::string>> {
protected:
    NoAudioServer noServer;
};

// Without a server, probe answers unsupported and unknown, status 0, nothing on stderr; it looks
// at nothing after its command word.
TEST_P(ProbeCommand, WithoutAServerAnswersUnsupportedAndUnknown) {
    std::vector<std::string> arguments = GetParam();
    arguments.insert(arguments.begin(), "probe");
    ChildProcess child(audioCommand(arguments), noServer.options());
    ASSERT_TRUE(child.waitExit());
    ASSERT_TRUE(child.exitedNormally());
    EXPECT_EQ(child.exitStatus(), 0);
    EXPECT_EQ(child.err(), "");
    ASSERT_FALSE(child.out().empty());
    EXPECT_EQ(child.out().find('\n'), child.out().size() - 1) << child.out();
    EXPECT_EQ(nlohmann::json::parse(child.out()),
              (nlohmann::json{{"os", kernelVersion()}, {"supported", false}, {"permission", "unknown"}}));
}

INSTANTIATE_TEST_SUITE_P(Arguments, ProbeCommand,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--exclude-bundle", "X"},
                                           std::vector<std::string>{"tap", "--verbose", ""},
                                           std::vector<std::string>{"--exclude-bundle"}));

struct UnsupportedCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
};
void PrintTo(const UnsupportedCase& c, std::ostream* os) { *os << c.name; }

class NoServerReachable : public ::testing::TestWithParam<UnsupportedCase> {
protected:
    NoAudioServer noServer;
};

// With no audio server tap and watch cannot work: one error line, exactly as the parent parses
// it, and nothing else from the client library even when its debug logging is asked for.
TEST_P(NoServerReachable, TapAndWatchFailUnsupported) {
    ChildProcess child(audioCommand(GetParam().arguments), noServer.options(GetParam().environment));
    ASSERT_TRUE(child.waitExit());
    ASSERT_TRUE(child.exitedNormally());
    EXPECT_EQ(child.exitStatus(), 1);
    EXPECT_EQ(child.out(), "");
    EXPECT_EQ(child.err(), "{\"event\":\"error\",\"message\":\"unsupported\",\"status\":0}\n");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, NoServerReachable,
    ::testing::Values(UnsupportedCase{"Tap", {"tap"}, {}},
                      UnsupportedCase{"Watch", {"watch"}, {}},
                      UnsupportedCase{"TapWithExclusions", {"tap", "--exclude-bundle", "com.x"}, {}},
                      UnsupportedCase{"TapWithPipeWireDebug", {"tap"}, {"PIPEWIRE_DEBUG=5"}},
                      UnsupportedCase{"WatchWithPipeWireDebug", {"watch"}, {"PIPEWIRE_DEBUG=5"}}),
    [](const auto& info) { return info.param.name; });

struct BrokenStreamCase {
    const char* name;
    std::vector<std::string> arguments;
    bool stdoutBroken;
    bool stderrBroken;
    int exitStatus;
};
void PrintTo(const BrokenStreamCase& c, std::ostream* os) { *os << c.name; }

class BrokenStream : public ::testing::TestWithParam<BrokenStreamCase> {
protected:
    NoAudioServer noServer;
};

// A parent that stopped reading: the write fails instead of killing the helper (SIGPIPE is
// ignored before anything is written), and the exit status is the one the command would give.
TEST_P(BrokenStream, TheExitStatusStaysTheSame) {
    ChildOptions options = noServer.options();
    options.stdoutBroken = GetParam().stdoutBroken;
    options.stderrBroken = GetParam().stderrBroken;
    ChildProcess child(audioCommand(GetParam().arguments), options);
    ASSERT_TRUE(child.waitExit());
    ASSERT_TRUE(child.exitedNormally()) << "killed by signal " << child.termSignal();
    EXPECT_EQ(child.exitStatus(), GetParam().exitStatus);
    if (!GetParam().stderrBroken) {
        EXPECT_EQ(child.err(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenStream,
    ::testing::Values(BrokenStreamCase{"ProbeStdout", {"probe"}, true, false, 0},
                      BrokenStreamCase{"UsageStderr", {"tapx"}, false, true, 2},
                      BrokenStreamCase{"NoArgumentsStderr", {}, false, true, 2},
                      BrokenStreamCase{"UnsupportedStderr", {"watch"}, false, true, 1},
                      BrokenStreamCase{"ProbeBoth", {"probe", "--exclude-bundle", "X"}, true, true, 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vesko::testing
