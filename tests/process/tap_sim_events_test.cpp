// The tap command as a whole process over the simulated Core Audio while the capture meets its
// faults: a parent that stops reading, a rate change mid-run, a restart of coreaudiod. What the
// parent sees: every frame of wall-clock time once on stdout, and the warning lines on stderr.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/child_process.h"
#include "process/sim_scenario_file.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::SimScenarioFile;

// An `io` line and its one mono buffer of `frames` samples of `value`.
std::string io(int delayMs, int times, int intervalMs, int frames, float value) {
    std::ostringstream text;
    text << "io " << delayMs << " " << times << " " << intervalMs << "\nbuffer 1 floats";
    for (int i = 0; i < frames; ++i) text << " " << value;
    text << "\n";
    return text.str();
}

std::vector<float> floatsIn(const std::string& bytes) {
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

std::string formatEvent(int atMs, int rate) {
    return "event " + std::to_string(atMs) + " format " + std::to_string(rate) + " lpcm 0x21 4 1 4 2 32\n";
}

TEST(TapSimEvents, AParentThatStopsReadingForFiveSecondsGetsEverySecondOfIt) {
    // Seven seconds of 10 ms cycles, timed by the simulated device's clock.
    SimScenarioFile scenario(io(0, 700, 10, 480, 0.5f));
    ChildProcess tap({VESKO_AUDIO_SIM_PATH, scenario.path(), "tap"});
    ASSERT_TRUE(tap.waitForStderr("started", 10s)) << tap.err();
    tap.pumpFor(500ms);
    std::this_thread::sleep_for(5s);  // the pipe fills and the writes wait; the device goes on
    const std::size_t bytes = 700u * 480u * 4u;
    ASSERT_TRUE(tap.pumpUntil([&] { return tap.out().size() >= bytes; }, 30s)) << tap.out().size() << tap.err();
    tap.pumpFor(300ms);
    tap.closeStdin();
    ASSERT_TRUE(tap.waitExit(10s));
    EXPECT_EQ(tap.out().size(), bytes) << "every frame of the device's time once";
    EXPECT_NE(tap.err().find(R"("message":"frames filled")"), std::string::npos) << tap.err();
    const std::vector<float> samples = floatsIn(tap.out());
    EXPECT_EQ(samples.front(), 0.5f);
    EXPECT_EQ(samples.back(), 0.5f);
    EXPECT_NE(std::find(samples.begin(), samples.end(), 0.0f), samples.end()) << "the lost cycles as zeros";
}

TEST(TapSimEvents, ARateChangeAndBackKeepsTheStartedRate) {
    // A second each at 48, 24 and 48 kHz; each format change comes just before its cycles.
    SimScenarioFile scenario(io(0, 100, 10, 480, 0.5f) + formatEvent(995, 24000) + io(1000, 100, 10, 240, 0.5f) +
                             formatEvent(1995, 48000) + io(2000, 100, 10, 480, 0.5f));
    ChildProcess tap({VESKO_AUDIO_SIM_PATH, scenario.path(), "tap"});
    ASSERT_TRUE(tap.waitForStderr("started", 10s)) << tap.err();
    ASSERT_TRUE(tap.pumpUntil([&] { return tap.out().size() >= 143280u * 4; }, 30s)) << tap.out().size() << tap.err();
    tap.pumpFor(500ms);
    tap.closeStdin();
    ASSERT_TRUE(tap.waitExit(10s));
    EXPECT_NE(tap.err().find(R"("sampleRate":48000.0)"), std::string::npos) << tap.err();
    EXPECT_NE(tap.err().find(R"("message":"rate converted","sampleRate":24000.0)"), std::string::npos) << tap.err();
    // Three seconds at the started rate, within 0.5 %.
    EXPECT_GE(tap.out().size(), 143280u * 4);
    EXPECT_LE(tap.out().size(), 144720u * 4);
}

TEST(TapSimEvents, AServiceRestartGivesServerLostZerosServerBackAndTheSameExclusions) {
    SimScenarioFile scenario("process 12 40004242 \"com.example.muted\" 0\n" + io(0, 300, 10, 480, 0.5f) +
                             "event 1000 restart\nprocess 32 40004242 \"com.example.muted\" 0\n");
    ChildProcess tap({VESKO_AUDIO_SIM_PATH, scenario.path(), "tap", "--exclude-bundle", "com.example.muted"});
    ASSERT_TRUE(tap.waitForStderr("server back", 20s)) << tap.err();
    ASSERT_TRUE(tap.pumpUntil([&] { return tap.out().size() >= 2900u * 48u * 4u; }, 30s)) << tap.out().size();
    tap.pumpFor(300ms);
    tap.closeStdin();
    ASSERT_TRUE(tap.waitExit(10s));
    const std::string& err = tap.err();
    const auto lost = err.find(R"("message":"server lost")");
    ASSERT_NE(lost, std::string::npos) << err;
    EXPECT_GT(err.find(R"("message":"server back")"), lost) << err;

    std::vector<std::string> made;
    for (const std::string& call : scenario.journal())
        if (call.rfind("createProcessTap", 0) == 0) made.push_back(call.substr(0, call.find(" ->")));
    EXPECT_EQ(made, (std::vector<std::string>{"createProcessTap [12]", "createProcessTap [32]"}))
        << "made again excluding the same application under its new id";
    const std::vector<float> samples = floatsIn(tap.out());
    EXPECT_EQ(samples.back(), 0.5f) << "capture goes on";
}

}  // namespace
}  // namespace vesko
