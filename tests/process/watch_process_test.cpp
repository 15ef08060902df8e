// `watch` as a whole process over the simulated system: lines on change only, and its endings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "process/child_process.h"
#include "process/sim_scenario_file.h"

#ifdef VESKO_AUDIO_SIM_PATH

namespace vesko::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        result.push_back(text.substr(start, nl - start));
    return result;
}

// Pids above any system's pid_max: the helper excludes its own parent, whose pid can be anything.
const char* const kLineA = R"({"inputs":[{"bundle":"com.a","pid":40004242}]})";

TEST(WatchProcess, WritesOnTheFirstTickAndOnChangesOnly) {
    // Ticks at 0, 2 and 4 s: the first reports A, the second sees the same set under other
    // objects and stays silent, the third sees it gone.
    SimScenarioFile scenario(R"(
process 10 40004242 "com.a" 1
process 11 40000077 "com.excluded.app" 1
at 1000
process 12 40000099 "com.idle" 0
process 13 40004242 "com.a" 1
at 3000
process 13 40004242 "com.a" 0
)");
    ChildProcess child({VESKO_AUDIO_SIM_PATH, scenario.path(), "watch", "--exclude-bundle", "com.excluded"});
    ASSERT_TRUE(child.pumpUntil([&] { return lines(child.out()).size() >= 2; }, 8s)) << child.out();
    child.closeStdin();
    ASSERT_TRUE(child.waitExit());
    EXPECT_THAT(lines(child.out()), ::testing::ElementsAre(kLineA, R"({"inputs":[]})"));
    EXPECT_EQ(child.err(), "");
    EXPECT_EQ(child.exitStatus(), 0);
}

TEST(WatchProcess, LeavesOutEveryProcessRunningThisProgram) {
    // A second helper (a tap beside this watch) reads audio input through its tap; one is the same
    // executable, the other carries this program's bundle identifier.
    SimScenarioFile scenario(R"(
program-bundle "com.vesko.audio"
same-program 40000301
process 10 40004242 "com.a" 1
process 11 40000301 null 1
process 12 40000302 "com.vesko.audio" 1
)");
    ChildProcess child({VESKO_AUDIO_SIM_PATH, scenario.path(), "watch"});
    ASSERT_TRUE(child.waitForStdout("\n", 5s));
    child.closeStdin();
    ASSERT_TRUE(child.waitExit());
    EXPECT_EQ(child.out(), std::string(kLineA) + "\n");
    EXPECT_EQ(child.exitStatus(), 0);
}

struct Ending {
    const char* name;
    int signo;  // 0: the parent closes stdin
};
void PrintTo(const Ending& c, std::ostream* os) { *os << c.name; }

class WatchEnds : public ::testing::TestWithParam<Ending> {};

TEST_P(WatchEnds, WithStatusZeroAndNothingOnStderr) {
    SimScenarioFile scenario("process 10 40004242 \"com.a\" 1\n");
    ChildProcess child({VESKO_AUDIO_SIM_PATH, scenario.path(), "watch"});
    ASSERT_TRUE(child.waitForStdout("\n", 5s));
    if (GetParam().signo)
        child.signal(GetParam().signo);
    else
        child.closeStdin();
    ASSERT_TRUE(child.waitExit(5s));
    EXPECT_TRUE(child.exitedNormally());
    EXPECT_EQ(child.exitStatus(), 0);
    EXPECT_EQ(child.err(), "");
    EXPECT_EQ(child.out(), std::string(kLineA) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Table, WatchEnds,
                         ::testing::Values(Ending{"Sigterm", SIGTERM}, Ending{"Sigint", SIGINT},
                                           Ending{"Sighup", SIGHUP}, Ending{"StdinEof", 0}),
                         [](const auto& info) { return info.param.name; });

TEST(WatchProcess, KeepsTickingAfterItsStdoutIsClosed) {
    // The tick at 2 s writes into a closed pipe; the process must not die of it.
    SimScenarioFile scenario("process 10 40004242 \"com.a\" 1\nat 500\n");
    ChildProcess child({VESKO_AUDIO_SIM_PATH, scenario.path(), "watch"});
    ASSERT_TRUE(child.waitForStdout("\n", 5s));
    child.closeStdout();
    // The second tick (at 2 s) has run once its catalogue read is in the journal.
    const auto ticks = [&] {
        const auto journal = scenario.journal();
        return std::count(journal.begin(), journal.end(), "getPropertyDataSize 1 prs#");
    };
    ASSERT_TRUE(child.pumpUntil([&] { return ticks() >= 2; }, 10s));
    child.pumpFor(100ms);
    ASSERT_TRUE(child.running());
    child.signal(SIGTERM);
    ASSERT_TRUE(child.waitExit(5s));
    EXPECT_EQ(child.exitStatus(), 0);
    EXPECT_EQ(child.err(), "");
}

// The main thread parks without running a run loop, so the HAL must be told to notify on a thread
// of its own, before anything else is asked of it, or the process-list listener never fires.
class NotificationThread : public ::testing::TestWithParam<std::string> {};

TEST_P(NotificationThread, IsChosenBeforeAnyOtherCoreAudioCall) {
    SimScenarioFile scenario("process 10 40004242 \"com.a\" 1\n");
    ChildProcess child({VESKO_AUDIO_SIM_PATH, scenario.path(), GetParam()});
    const bool tap = GetParam() == "tap";
    ASSERT_TRUE(tap ? child.waitForStderr("started", 5s) : child.waitForStdout("\n", 5s));
    child.signal(SIGTERM);
    ASSERT_TRUE(child.waitExit(5s));
    const auto journal = scenario.journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.front(), "useOwnNotificationThread");
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "useOwnNotificationThread"), 1) << "once per process";
}

INSTANTIATE_TEST_SUITE_P(Commands, NotificationThread, ::testing::Values("tap", "watch"),
                         [](const auto& info) { return info.param; });

TEST(WatchProcess, UnsupportedSystemFailsAtOnce) {
    SimScenarioFile scenario("supported no\nprocess 10 40004242 \"com.a\" 1\n");
    ChildProcess child({VESKO_AUDIO_SIM_PATH, scenario.path(), "watch"});
    ASSERT_TRUE(child.waitExit(5s));
    EXPECT_EQ(child.exitStatus(), 1);
    EXPECT_EQ(child.out(), "");
    EXPECT_EQ(child.err(), "{\"event\":\"error\",\"message\":\"unsupported\",\"status\":0}\n");
    EXPECT_THAT(scenario.journal(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vesko::testing

#endif
