// `probe` as a whole process over the simulated system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "process/child_process.h"
#include "process/sim_scenario_file.h"

#ifdef VESKO_AUDIO_SIM_PATH

namespace vesko::testing {
namespace {

using namespace std::chrono_literals;

struct ProbeCase {
    const char* name;
    const char* scenario;
    const char* os;
    bool supported;
    const char* permission;
    bool permissionAsked;
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class ProbeProcess : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeProcess, OneLineOfThreeKeysNothingElseExitZero) {
    const ProbeCase& c = GetParam();
    SimScenarioFile scenario(c.scenario);
    ChildProcess child({VESKO_AUDIO_SIM_PATH, scenario.path(), "probe", "extra", "--exclude-bundle", "x"});
    ASSERT_TRUE(child.waitExit(5s));
    EXPECT_EQ(child.exitStatus(), 0);
    EXPECT_EQ(child.err(), "");
    ASSERT_FALSE(child.out().empty());
    EXPECT_EQ(child.out().find('\n'), child.out().size() - 1);
    const auto line = nlohmann::json::parse(child.out());
    EXPECT_EQ(line, nlohmann::json({{"os", c.os}, {"supported", c.supported}, {"permission", c.permission}}));
    const auto journal = scenario.journal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "audioCapturePermission"), c.permissionAsked ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProbeProcess,
    ::testing::Values(ProbeCase{"PatchZeroIsWritten", "version 14 2 0\n", "14.2.0", true, "granted", true},
                      ProbeCase{"Denied", "version 15 0 1\npermission denied\n", "15.0.1", true, "denied", true},
                      ProbeCase{"UnknownPermission", "permission unknown\n", "14.2.0", true, "unknown", true},
                      ProbeCase{"UnsupportedNeverAsks", "version 14 1 2\nsupported no\npermission granted\n", "14.1.2",
                                false, "unknown", false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vesko::testing

#endif
