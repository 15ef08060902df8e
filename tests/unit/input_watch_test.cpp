// The watch tick over the simulated system: what it reports, when, and how each line reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/sim/simulator.h"
#include "watch/watch.h"

namespace vesko {
namespace {

// Pids here lie above any system's pid_max: the rule excludes this test's parent, whose pid can be
// anything in a fresh container.
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class InputWatchTest : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override { sim::reset(); }

    // One tick: the line it would write, or "" for none.
    std::string tick() { return watch_.nextLine().value_or(""); }
    // The ticks' lines, given the process list before each.
    std::vector<std::string> ticks(const std::vector<std::vector<sim::Process>>& lists) {
        std::vector<std::string> lines;
        for (const auto& list : lists) {
            sim::setProcesses(list);
            if (std::string line = tick(); !line.empty()) lines.push_back(line);
        }
        return lines;
    }

    InputWatch watch_{{"com.excluded"}};
};

TEST_F(InputWatchTest, FirstTickReportsEvenAnEmptySetAndLaterTicksOnlyChanges) {
    EXPECT_EQ(tick(), "{\"inputs\":[]}\n");
    EXPECT_EQ(tick(), "");
    sim::setProcesses({{10, 40000500, "com.a", 1}});
    EXPECT_EQ(tick(), "{\"inputs\":[{\"bundle\":\"com.a\",\"pid\":40000500}]}\n");
    EXPECT_EQ(tick(), "");
}

TEST_F(InputWatchTest, SameSetInAnotherOrderOrUnderNewObjectsIsNoChange) {
    EXPECT_EQ(ticks({{{10, 40000500, "com.a", 1}, {11, 40000600, "com.b", 1}},
                     {{11, 40000600, "com.b", 1}, {10, 40000500, "com.a", 1}},
                     {{21, 40000600, "com.b", 1}, {20, 40000500, "com.a", 1}}})
                  .size(),
              1u);
}

TEST_F(InputWatchTest, ASetThatLeavesAndComesBackIsReportedEachTime) {
    const sim::Process a{10, 40000500, "com.a", 1};
    EXPECT_EQ(ticks({{a}, {}, {a}}).size(), 3u);
    // A change of bundle alone, a change of pid alone.
    EXPECT_EQ(ticks({{{10, 40000500, "com.b", 1}}, {{10, 40000501, "com.b", 1}}}).size(), 2u);
}

TEST_F(InputWatchTest, SetsAreComparedWholeNotThroughJoinedText) {
    // Joined as "pid:bundle" with commas, these two sets would read the same.
    EXPECT_EQ(ticks({{{10, 40000005, "a,40000006:b", 1}}, {{10, 40000005, "a", 1}, {11, 40000006, "b", 1}}}).size(), 2u);
}

TEST_F(InputWatchTest, SortedByPidStableForEqualPids) {
    sim::setProcesses({{10, 40000700, "c", 1}, {11, 40000042, "b2", 1}, {12, -1, "", 1}, {13, 40000042, "b1", 1}});
    sim::setPropertyFault(12, platform::kProcessPID, {.status = -50});
    const auto inputs = nlohmann::json::parse(tick())["inputs"];
    std::vector<std::pair<std::int64_t, std::string>> seen;
    for (const auto& e : inputs) seen.emplace_back(e["pid"].get<std::int64_t>(), e["bundle"].get<std::string>());
    EXPECT_THAT(seen, ElementsAre(std::pair<std::int64_t, std::string>{-1, ""}, std::pair<std::int64_t, std::string>{40000042, "b2"},
                                  std::pair<std::int64_t, std::string>{40000042, "b1"}, std::pair<std::int64_t, std::string>{40000700, "c"}));
}

TEST_F(InputWatchTest, OnlyProcessesReadableAsRunningInputAndNotExcluded) {
    sim::setProcesses({
        {10, 40000100, "com.idle", 0},
        {11, 40000101, "com.two", 2},
        {12, 40000102, "com.unreadable", 1},
        {13, 40000103, "com.excluded.helper", 1},
        {14, ::getpid(), "com.self", 1},
        {15, ::getppid(), "com.parent", 1},
        {16, 40000104, std::nullopt, 7},
    });
    sim::setPropertyFault(12, platform::kProcessIsRunningInput, {.status = -50});
    EXPECT_EQ(tick(), "{\"inputs\":[{\"bundle\":\"com.two\",\"pid\":40000101},{\"bundle\":\"\",\"pid\":40000104}]}\n");
    // Excluded processes are never asked.
    for (const std::string& entry : sim::journal()) {
        EXPECT_NE(entry, "getPropertyData 13 piri");
        EXPECT_NE(entry, "getPropertyData 14 piri");
        EXPECT_NE(entry, "getPropertyData 15 piri");
    }
}

TEST_F(InputWatchTest, AnotherHelperRunningThisProgramIsNeverListed) {
    // A tap beside the watch reads its tap aggregate, which counts as audio input; so does a
    // helper that only shares this program's bundle identifier.
    sim::markRunningThisProgram(40000201);
    sim::setThisProgramBundle("com.vesko.audio");
    sim::setProcesses({{20, 40000201, "com.vesko.audio", 1}, {21, 40000202, "com.vesko.audio", 1},
                       {22, 40000203, std::nullopt, 1}, {23, 40000204, "com.vesko.audio.other", 1}});
    EXPECT_EQ(tick(), "{\"inputs\":[{\"bundle\":\"\",\"pid\":40000203},"
                      "{\"bundle\":\"com.vesko.audio.other\",\"pid\":40000204}]}\n");
}

TEST_F(InputWatchTest, UnreadableCatalogueReportsAnEmptySetOnce) {
    sim::setProcesses({{10, 40000500, "com.a", 1}});
    ASSERT_NE(tick(), "");
    sim::failOperation(sim::Op::GetPropertyDataSize, -50);
    EXPECT_EQ(tick(), "{\"inputs\":[]}\n");
    EXPECT_EQ(tick(), "");
}

struct OddBundle {
    const char* name;
    std::string bytes;     // as the process reports it
    std::string expected;  // as the line must carry it
};
void PrintTo(const OddBundle& c, std::ostream* os) { *os << c.name; }

class InputWatchBundles : public InputWatchTest, public ::testing::WithParamInterface<OddBundle> {};

TEST_P(InputWatchBundles, AlwaysOneValidJsonLineWithTheTextIntact) {
    sim::setProcesses({{10, 40000500, GetParam().bytes, 1}});
    const std::string line = tick();
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const auto parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed["inputs"][0]["bundle"].get<std::string>(), GetParam().expected);
}

const std::string kBig(64 * 1024, 'x');

INSTANTIATE_TEST_SUITE_P(
    Table, InputWatchBundles,
    ::testing::Values(OddBundle{"Quotes", "a\"b'c", "a\"b'c"},
                      OddBundle{"Backslashes", "a\\b\\\\", "a\\b\\\\"},
                      OddBundle{"Newlines", "a\nb\r\n", "a\nb\r\n"},
                      OddBundle{"ControlCharacters", std::string("\x01\x1f\0z\x7f", 5), std::string("\x01\x1f\0z\x7f", 5)},
                      OddBundle{"InvalidUtf8", "caf\xE9\xFF", "caf\xEF\xBF\xBD\xEF\xBF\xBD"},
                      OddBundle{"ValidMultibyte", "\xE2\x82\xAC\xF0\x9F\x8E\xA4", "\xE2\x82\xAC\xF0\x9F\x8E\xA4"},
                      OddBundle{"SixtyFourKiB", kBig, kBig}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vesko
