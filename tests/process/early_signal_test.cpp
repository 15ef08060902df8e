// An end request in the first milliseconds of tap and watch, over the simulated system: whatever
// the helper was doing (reading its arguments, starting its threads, testing the system, starting
// the capture), it ends with status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "process/child_process.h"
#include "process/early_end_request.h"
#include "process/sim_scenario_file.h"

namespace vesko::testing {
namespace {

using namespace std::chrono_literals;

class EarlySigterm : public ::testing::TestWithParam<const char*> {};

TEST_P(EarlySigterm, EndsWithStatusZeroAtAnyMomentOfTheFirstTwentyMilliseconds) {
    const SimScenarioFile scenario("");
    for (int delayMs = 0; delayMs <= 20; ++delayMs) {
        ChildProcess helper({VESKO_AUDIO_SIM_PATH, scenario.path(), GetParam()});
        ASSERT_TRUE(waitUntilBlocking(helper.pid(), SIGTERM, 10s)) << "main never began";
        terminateEarly(helper, std::chrono::milliseconds(delayMs));
        ASSERT_FALSE(helper.running()) << "still running " << delayMs << " ms";
        EXPECT_TRUE(helper.exitedNormally()) << delayMs << " ms: signal " << helper.termSignal();
        EXPECT_EQ(helper.exitStatus(), 0) << delayMs << " ms: " << helper.err();
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, EarlySigterm, ::testing::Values("tap", "watch"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vesko::testing
