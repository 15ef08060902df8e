// The tap command as a whole process over the simulated audio system: what the parent sees on
// each pipe, the exit status, and which audio objects were released, in which order.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "process/child_process.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/vesko-tap-sim-XXXXXX";
        dir_ = ::mkdtemp(pattern);
    }
    ~Scratch() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool isRead(const std::string& call) {
    return call.rfind("getPropertyData", 0) == 0 || call.rfind("copyStringProperty", 0) == 0;
}

class TapProcess : public ::testing::Test {
protected:
    // Starts `vesko-audio-sim <scenario> tap` with the journal going to a file of this test.
    std::unique_ptr<ChildProcess> startTap(const std::string& scenario, std::vector<std::string> extra = {}) {
        const std::string file = scratch.path("scenario");
        std::ofstream(file) << "journal " << scratch.path("journal") << "\n" << scenario;
        std::vector<std::string> argv{VESKO_AUDIO_SIM_PATH, file, "tap"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(argv);
    }
    // Creation, writes and teardown, without the property reads.
    std::vector<std::string> calls() {
        std::vector<std::string> result;
        for (const std::string& call : linesOf(scratch.path("journal")))
            if (!isRead(call)) result.push_back(call);
        return result;
    }
    std::vector<std::string> callsAfter(const std::string& prefix) {
        const auto all = calls();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].rfind(prefix, 0) == 0) return {all.begin() + long(i) + 1, all.end()};
        return {"<no call starting with " + prefix + ">"};
    }

    Scratch scratch;
};

const std::string kStarted = R"({"channels":2,"event":"started","sampleRate":48000.0})"
                             "\n";

// ---- failures of start ----

struct StartFailure {
    const char* name;
    std::string scenario;
    std::string errorLine;
    std::string failedCall;               // the call the failure follows
    std::vector<std::string> releases;    // what is released after it, in order
};

class TapStartFailure : public TapProcess, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(TapStartFailure, ReportsOneErrorReleasesWhatExistsAndExitsOne) {
    const StartFailure& c = GetParam();
    auto tap = startTap(c.scenario);
    ASSERT_TRUE(tap->waitExit(10s));
    EXPECT_TRUE(tap->exitedNormally());
    EXPECT_EQ(tap->exitStatus(), 1);
    EXPECT_EQ(tap->err(), c.errorLine + "\n");
    EXPECT_EQ(tap->out(), "");
    EXPECT_EQ(callsAfter(c.failedCall), c.releases);
}

const std::vector<std::string> kReleaseTap{"destroyProcessTap 101"};

INSTANTIATE_TEST_SUITE_P(
    Table, TapStartFailure,
    ::testing::Values(
        StartFailure{"CreateTap", "fail createProcessTap -50\n",
                     R"({"event":"error","message":"create tap","status":-50})", "createProcessTap", {}},
        StartFailure{"TapFormatRead", "property 101 tfmt status 2003332927\n",
                     R"({"event":"error","message":"tap format","status":0})", "createProcessTap", kReleaseTap},
        StartFailure{"SixteenBitFloat", "tap-format 48000 lpcm 0x1 2 1 2 1 16\n",
                     R"({"event":"error","message":"unexpected tap format 1819304813 bits 16","status":0})",
                     "createProcessTap", kReleaseTap},
        StartFailure{"IntegerSamples", "tap-format 48000 lpcm 0x0 4 1 4 1 32\n",
                     R"({"event":"error","message":"unexpected tap format 1819304813 bits 32","status":0})",
                     "createProcessTap", kReleaseTap},
        StartFailure{"NotLinearPCM", "tap-format 48000 0x61616320 0x1 4 1 4 1 32\n",
                     R"({"event":"error","message":"unexpected tap format 1633772320 bits 32","status":0})",
                     "createProcessTap", kReleaseTap},
        StartFailure{"CreateAggregate", "fail createAggregateDevice 1852797029\n",
                     R"({"event":"error","message":"create aggregate","status":1852797029})",
                     "createAggregateDevice", kReleaseTap},
        StartFailure{"CreateIOProc", "fail createIOProc -10851\n",
                     R"({"event":"error","message":"create io proc","status":-10851})", "createIOProc",
                     {"destroyAggregateDevice 102", "destroyProcessTap 101"}},
        StartFailure{"StartDevice", "fail deviceStart 560227702\n",
                     R"({"event":"error","message":"start device","status":560227702})", "deviceStart",
                     {"deviceStop 102 1", "destroyIOProc 102 1", "destroyAggregateDevice 102", "destroyProcessTap 101"}}),
    [](const auto& info) { return info.param.name; });

// ---- samples on stdout ----

struct PcmCase {
    const char* name;
    std::string format;  // tap-format line
    std::string buffers;
    std::vector<float> expected;
    std::string startedLine;
};

class TapPcm : public TapProcess, public ::testing::WithParamInterface<PcmCase> {};

TEST_P(TapPcm, WritesTheExactSamplesThenEndsCleanlyAtEndOfInput) {
    const PcmCase& c = GetParam();
    auto tap = startTap(c.format + "io 0\n" + c.buffers);
    const std::size_t bytes = c.expected.size() * 4;
    ASSERT_TRUE(tap->pumpUntil([&] { return tap->out().size() >= bytes; }, 10s)) << tap->err();
    tap->pumpFor(100ms);
    tap->closeStdin();
    ASSERT_TRUE(tap->waitExit(10s));
    EXPECT_EQ(tap->exitStatus(), 0);
    EXPECT_EQ(tap->err(), c.startedLine);
    ASSERT_EQ(tap->out().size(), bytes);
    std::vector<float> samples(c.expected.size());
    std::memcpy(samples.data(), tap->out().data(), bytes);
    EXPECT_EQ(samples, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TapPcm,
    ::testing::Values(
        PcmCase{"InterleavedMono", "tap-format 44100 lpcm 0x1 4 1 4 1 32\n", "buffer 1 floats 0.5 -1 2\n",
                {0.5f, -1.0f, 2.0f}, R"({"channels":1,"event":"started","sampleRate":44100.0})" "\n"},
        PcmCase{"InterleavedStereo", "tap-format 48000 lpcm 0x1 8 1 8 2 32\n", "buffer 2 floats 0.5 -0.25 1 1\n",
                {0.125f, 1.0f}, kStarted},
        PcmCase{"NonInterleavedOneBuffer", "tap-format 48000 lpcm 0x21 4 1 4 2 32\n", "buffer 1 floats 0.25 0.75\n",
                {0.25f, 0.75f}, kStarted},
        PcmCase{"NonInterleavedThreeWithNull", "tap-format 48000 lpcm 0x21 4 1 4 2 32\n",
                "buffer 1 floats 0.5 1\nbuffer 1 null 8\nbuffer 1 floats 0.25 0.5\n", {0.25f, 0.5f}, kStarted},
        PcmCase{"ZeroChannelsReportedAsOne", "tap-format 48000 lpcm 0x1 4 1 4 0 32\n", "buffer 1 floats 3 4\n",
                {3.0f, 4.0f}, R"({"channels":1,"event":"started","sampleRate":48000.0})" "\n"}),
    [](const auto& info) { return info.param.name; });

// ---- how a running tap ends ----

const std::vector<std::string> kStopCalls{"deviceStop 102 1", "destroyIOProc 102 1", "destroyAggregateDevice 102",
                                          "destroyProcessTap 101"};

class TapEnding : public TapProcess, public ::testing::WithParamInterface<int> {};

TEST_P(TapEnding, SignalOrEndOfInputStopsThenExitsZero) {
    auto tap = startTap("");
    ASSERT_TRUE(tap->waitForStderr("started", 10s));
    if (GetParam() == 0)
        tap->closeStdin();
    else
        tap->signal(GetParam());
    ASSERT_TRUE(tap->waitExit(10s));
    EXPECT_TRUE(tap->exitedNormally());
    EXPECT_EQ(tap->exitStatus(), 0);
    EXPECT_EQ(tap->err(), kStarted) << "nothing more on stderr";
    EXPECT_EQ(callsAfter("addPropertyListener 1 srst"), kStopCalls);
}

INSTANTIATE_TEST_SUITE_P(Ways, TapEnding, ::testing::Values(0, SIGTERM, SIGINT, SIGHUP), [](const auto& info) {
    return info.param == 0 ? std::string("StdinEof") : "Signal" + std::to_string(info.param);
});

TEST_F(TapProcess, ReaderOfStdoutGoneKeepsTheTapRunning) {
    auto tap = startTap("io 0 200 5\nbuffer 2 floats 1 2 3 4\nbuffer 2 floats 1 2 3 4\n");
    ASSERT_TRUE(tap->waitForStderr("started", 10s));
    tap->closeStdout();
    tap->pumpFor(500ms);
    EXPECT_TRUE(tap->running()) << "a broken pipe must not end the tap";
    tap->closeStdin();
    ASSERT_TRUE(tap->waitExit(10s));
    EXPECT_EQ(tap->exitStatus(), 0);
    // Told once, however many writes come after.
    EXPECT_EQ(tap->err(), kStarted + R"({"event":"warning","message":"write failed","status":-32})" + "\n");
    EXPECT_EQ(callsAfter("addPropertyListener 1 srst"), kStopCalls);
}

TEST_F(TapProcess, StdinAtEndFromTheStartStillAnnouncesThenStops) {
    const std::string file = scratch.path("scenario");
    std::ofstream(file) << "journal " << scratch.path("journal") << "\n";
    testing::ChildOptions options;
    options.stdinAtEof = true;
    ChildProcess tap({VESKO_AUDIO_SIM_PATH, file, "tap"}, options);
    ASSERT_TRUE(tap.waitExit(10s));
    EXPECT_EQ(tap.exitStatus(), 0);
    EXPECT_EQ(tap.err(), kStarted);
    EXPECT_EQ(callsAfter("addPropertyListener 1 srst"), kStopCalls);
}

TEST_F(TapProcess, ExcludedProcessArrivingDuringStartIsLeftOut) {
    // The excluded application appears while the tap is being made, before any listener could
    // have been added after it; no later change comes to prompt an update.
    auto tap = startTap("process 10 40004242 \"com.example.player\" 0\n"
                        "after createProcessTap\n"
                        "process 10 40004242 \"com.example.player\" 0\n"
                        "process 11 40005151 \"com.example.recorder\" 0\n",
                        {"--exclude-bundle", "com.example.recorder"});
    ASSERT_TRUE(tap->waitForStderr("started", 10s));
    tap->pumpFor(300ms);
    tap->closeStdin();
    ASSERT_TRUE(tap->waitExit(10s));
    EXPECT_EQ(tap->exitStatus(), 0);
    const auto all = calls();
    EXPECT_NE(std::find(all.begin(), all.end(), "createProcessTap [] -> 101"), all.end());
    EXPECT_EQ(callsAfter("addPropertyListener 1 srst"), (std::vector<std::string>{"setTapDescription 101 [11]", "deviceStop 102 1",
                                                                   "destroyIOProc 102 1", "destroyAggregateDevice 102",
                                                                   "destroyProcessTap 101"}));
}

}  // namespace
}  // namespace vesko
