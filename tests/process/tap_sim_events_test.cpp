// The tap command as a whole process over the simulated Core Audio while the capture meets its
// faults: a parent that stops reading, a rate change mid-run, a restart of coreaudiod. What the
// parent sees: every frame of wall-clock time once on stdout, and the warning lines on stderr.
#include <gtest/gtest.h>

#include <algorithm>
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

// The device's last frame of `value` is frame `frames - 1`, and all after it are zeros (the
// device stopped calling once its scenario ended: a stall, filled by the clock).
void expectEndsAtTheDevicesFrame(const std::vector<float>& samples, std::size_t frames, float value) {
    ASSERT_GE(samples.size(), frames);
    EXPECT_EQ(samples[frames - 1], value) << "every frame of the device's time once";
    EXPECT_EQ(std::count_if(samples.begin() + std::ptrdiff_t(frames), samples.end(), [](float s) { return s != 0.0f; }), 0)
        << "nothing of the device's after its last frame";
}

TEST(TapSimEvents, AParentThatStopsReadingForFiveSecondsGetsEverySecondOfIt) {
    // Seven seconds of 10 ms cycles, timed by the simulated device's clock.
    SimScenarioFile scenario(io(0, 700, 10, 480, 0.5f));
    ChildProcess tap({VESKO_AUDIO_SIM_PATH, scenario.path(), "tap"});
    ASSERT_TRUE(tap.waitForStderr("started", 10s)) << tap.err();
    tap.pumpFor(500ms);
    // The pipe fills and the writes wait; the device goes on. The ring is full about 0.7 s later
    // (a 64 KiB pipe, 32 cycles), and the parent hears so while it still reads nothing.
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(tap.waitForStderrOnly(R"("message":"output behind")", 5s)) << tap.err();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s) << "within a second of the drops beginning";
    std::this_thread::sleep_until(stopped + 5s);
    const std::size_t bytes = 700u * 480u * 4u;
    ASSERT_TRUE(tap.pumpUntil([&] { return tap.out().size() >= bytes; }, 30s)) << tap.out().size() << tap.err();
    tap.pumpFor(300ms);
    tap.closeStdin();
    ASSERT_TRUE(tap.waitExit(10s));
    EXPECT_NE(tap.err().find(R"("message":"frames filled")"), std::string::npos) << tap.err();
    EXPECT_LT(tap.err().find(R"("message":"output behind")"), tap.err().find(R"("message":"frames filled")"))
        << "the gap is told as it begins, its total after";
    const std::vector<float> samples = floatsIn(tap.out());
    EXPECT_EQ(samples.front(), 0.5f);
    expectEndsAtTheDevicesFrame(samples, 700u * 480u, 0.5f);
    EXPECT_NE(std::find(samples.begin(), samples.begin() + 700 * 480, 0.0f), samples.begin() + 700 * 480)
        << "the lost cycles as zeros";
}

TEST(TapSimEvents, ANonBlockingStdoutReadSlowlyGetsEverySecondOfIt) {
    // Six seconds of 10 ms cycles (192000 bytes a second); the parent first reads 64 KiB every
    // half second, so the pipe is full and the writes would block.
    SimScenarioFile scenario(io(0, 600, 10, 480, 0.5f));
    testing::ChildOptions options;
    options.stdoutNonBlocking = true;
    ChildProcess tap({VESKO_AUDIO_SIM_PATH, scenario.path(), "tap"}, options);
    ASSERT_TRUE(tap.waitForStderr("started", 10s)) << tap.err();
    tap.pumpSlowlyFor(3s, 65536, 500ms);
    const std::size_t frames = 600u * 480u;
    ASSERT_TRUE(tap.pumpUntil([&] { return tap.out().size() >= frames * 4; }, 30s)) << tap.out().size() << tap.err();
    tap.pumpFor(300ms);
    tap.closeStdin();
    ASSERT_TRUE(tap.waitExit(10s));
    EXPECT_EQ(tap.err().find(R"("message":"write failed")"), std::string::npos) << "a full pipe is waited for";
    expectEndsAtTheDevicesFrame(floatsIn(tap.out()), frames, 0.5f);
}

TEST(TapSimEvents, AnIOProcThatStopsCallingIsToldFilledByTheClockAndPlacedAfter) {
    // Four seconds of 10 ms cycles; from 1 s on the IO proc does not call for 2 s (the io at 1000
    // is the first it misses, the one at 3000 the first it makes again), its clock running on.
    SimScenarioFile scenario("event 1000 stall 1995\n" + io(0, 400, 10, 480, 0.5f));
    ChildProcess tap({VESKO_AUDIO_SIM_PATH, scenario.path(), "tap"});
    ASSERT_TRUE(tap.waitForStderr("started", 10s)) << tap.err();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(tap.waitForStderr(R"("message":"capture stalled")", 5s)) << tap.err();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "within a second of the last cycle";
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1400ms) << "no sooner than 500 ms after it";
    tap.pumpUntil([&] { return std::chrono::steady_clock::now() - started >= 2500ms; }, 5s);
    EXPECT_GE(tap.out().size(), 100000u * 4) << "zeros at the rate meanwhile, a quarter second behind: 2.1 s of them";
    ASSERT_TRUE(tap.waitForStderr(R"("message":"frames filled")", 5s)) << tap.err();
    ASSERT_TRUE(tap.pumpUntil([&] { return tap.out().size() >= 192000u * 4; }, 10s)) << tap.out().size();
    tap.pumpFor(200ms);
    tap.closeStdin();
    ASSERT_TRUE(tap.waitExit(10s));
    const std::vector<float> samples = floatsIn(tap.out());
    for (std::size_t i : {std::size_t(0), std::size_t(47999), std::size_t(144001), std::size_t(191999)})
        EXPECT_EQ(samples.at(i), 0.5f) << i;
    const auto firstZero = std::find(samples.begin(), samples.end(), 0.0f) - samples.begin();
    const auto lastZero = std::find(samples.begin() + firstZero, samples.end(), 0.5f) - samples.begin() - 1;
    EXPECT_NEAR(double(firstZero), 48000, 1);
    EXPECT_NEAR(double(lastZero - firstZero + 1), 96000, 1) << "the two seconds the proc did not call";
    const auto filled = tap.err().find(R"("frames":)");
    ASSERT_NE(filled, std::string::npos);
    EXPECT_NEAR(std::stod(tap.err().substr(filled + 9)), 96000, 1) << tap.err();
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
