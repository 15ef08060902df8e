// The Core Audio backend's process catalogue over the simulated system, and the exclusion rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <unistd.h>

#include "common/exclusion_rule.h"
#include "platform/audio_backend.h"
#include "platform/coreaudio/property_reads.h"
#include "platform/sim/simulator.h"

namespace vesko {
namespace {

using platform::ObjectID;

struct Record {
    ObjectID object;
    std::int32_t pid;
    std::string bundle;
    bool operator==(const Record&) const = default;
};

std::vector<Record> catalogue() {
    std::vector<Record> records;
    for (const platform::AudioProcess& p : platform::audioProcesses()) records.push_back({p.id, p.pid, p.bundle});
    return records;
}

void PrintTo(const Record& r, std::ostream* os) { *os << "{" << r.object << ", " << r.pid << ", \"" << r.bundle << "\"}"; }

struct CatalogueCase {
    const char* name;
    std::function<void()> arrange;
    std::vector<Record> expected;
};
void PrintTo(const CatalogueCase& c, std::ostream* os) { *os << c.name; }

class Catalogue : public ::testing::TestWithParam<CatalogueCase> {
protected:
    void SetUp() override {
        sim::reset();
        sim::setProcesses({{30, 300, "com.c"}, {10, 100, "com.a"}, {20, 200, "com.b"}});
    }
    void TearDown() override { sim::reset(); }
};

TEST_P(Catalogue, OneRecordPerListedIdWithNeutralValuesForFailedReads) {
    GetParam().arrange();
    EXPECT_EQ(catalogue(), GetParam().expected);
}

const sim::Status kFailed = -50;

INSTANTIATE_TEST_SUITE_P(
    Table, Catalogue,
    ::testing::Values(
        CatalogueCase{"SystemOrderKept", [] {}, {{30, 300, "com.c"}, {10, 100, "com.a"}, {20, 200, "com.b"}}},
        CatalogueCase{"SizeQueryFails", [] { sim::failOperation(sim::Op::GetPropertyDataSize, kFailed); }, {}},
        CatalogueCase{"SizeIsZero",
                      [] { sim::setPropertyFault(sim::kSystemObject, platform::kProcessObjectList, {.zeroSize = true}); },
                      {}},
        CatalogueCase{"ListReadFails", [] { sim::failOperation(sim::Op::GetPropertyData, kFailed, 0, 1); }, {}},
        CatalogueCase{"EmptyList", [] { sim::setProcesses({}); }, {}},
        CatalogueCase{"PidReadFails",
                      [] { sim::setPropertyFault(10, platform::kProcessPID, {.status = kFailed}); },
                      {{30, 300, "com.c"}, {10, -1, "com.a"}, {20, 200, "com.b"}}},
        // 'ppid' is the other process's word: no process id is zero or negative.
        CatalogueCase{"PidsThatAreNoProcessId",
                      [] { sim::setProcesses({{30, 0, "com.c"}, {10, -5, "com.a"}, {20, INT32_MIN, "com.b"}}); },
                      {{30, -1, "com.c"}, {10, -1, "com.a"}, {20, -1, "com.b"}}},
        CatalogueCase{"LargestPidKept", [] { sim::setProcesses({{30, INT32_MAX, "com.c"}}); }, {{30, INT32_MAX, "com.c"}}},
        CatalogueCase{"BundleReadFails",
                      [] { sim::setPropertyFault(20, platform::kProcessBundleID, {.status = kFailed}); },
                      {{30, 300, "com.c"}, {10, 100, "com.a"}, {20, 200, ""}}},
        CatalogueCase{"BundleIsNull",
                      [] { sim::setPropertyFault(30, platform::kProcessBundleID, {.nullString = true}); },
                      {{30, 300, ""}, {10, 100, "com.a"}, {20, 200, "com.b"}}},
        // The count comes from the size query: a longer list is cut, a shorter one leaves ids
        // of 0 whose reads fail.
        CatalogueCase{"ListGrowsBeforeRead",
                      [] { sim::changeProcessesAfterNextSizeQuery({{5, 50}, {6, 60}, {7, 70}, {8, 80}}); },
                      {{5, 50, ""}, {6, 60, ""}, {7, 70, ""}}},
        CatalogueCase{"ListShrinksBeforeRead",
                      [] { sim::changeProcessesAfterNextSizeQuery({{5, 50, "e"}}); },
                      {{5, 50, "e"}, {0, -1, ""}, {0, -1, ""}}}),
    [](const auto& info) { return info.param.name; });

TEST(PropertyReads, FailuresGiveAbsentValues) {
    sim::reset();
    sim::setProcesses({{10, 100, "com.a", 3}});
    EXPECT_EQ(readValue<std::uint32_t>(10, platform::kProcessIsRunningInput, 0), 3u);
    EXPECT_EQ(readValue<std::uint32_t>(11, platform::kProcessIsRunningInput, 0), std::nullopt);
    EXPECT_TRUE(platform::recordsInput(10));
    EXPECT_FALSE(platform::recordsInput(11)) << "gone: not recording";
    EXPECT_EQ(readString(10, platform::kProcessBundleID), "com.a");
    EXPECT_EQ(readString(11, platform::kProcessBundleID), std::nullopt);
    EXPECT_TRUE(readArray<ObjectID>(10, platform::kProcessObjectList, 0).empty());
    const platform::PropertyAddress a = address(platform::kProcessPID);
    EXPECT_EQ(a.selector, platform::kProcessPID);
    EXPECT_EQ(a.scope, platform::kScopeGlobal);
    EXPECT_EQ(a.element, 0u);
    sim::reset();
}

struct ExclusionCase {
    const char* name;
    std::int32_t pid;  // kSelf and kParent stand for getpid() and getppid()
    std::string bundle;
    std::vector<std::string> prefixes;
    bool excluded;
};
void PrintTo(const ExclusionCase& c, std::ostream* os) { *os << c.name; }
constexpr std::int32_t kSelf = -1000;
constexpr std::int32_t kParent = -1001;

class Exclusion : public ::testing::TestWithParam<ExclusionCase> {};

TEST_P(Exclusion, Rule) {
    const ExclusionCase& c = GetParam();
    const std::int32_t pid = c.pid == kSelf ? ::getpid() : c.pid == kParent ? ::getppid() : c.pid;
    EXPECT_EQ(isExcluded({7, pid, c.bundle}, c.prefixes), c.excluded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Exclusion,
    ::testing::Values(ExclusionCase{"OwnPidNoPrefixes", kSelf, "", {}, true},
                      ExclusionCase{"ParentPidNoPrefixes", kParent, "x.y", {}, true},
                      ExclusionCase{"OtherPidNoPrefixes", 999999, "com.a", {}, false},
                      ExclusionCase{"PrefixMatches", 999999, "us.zoom.xos", {"com.b", "us.zoom"}, true},
                      ExclusionCase{"PrefixEqualsBundle", 999999, "us.zoom", {"us.zoom"}, true},
                      ExclusionCase{"PrefixLongerThanBundle", 999999, "us", {"us.zoom"}, false},
                      ExclusionCase{"CaseDiffers", 999999, "US.zoom.xos", {"us.zoom"}, false},
                      ExclusionCase{"PrefixInsideNotAtStart", 999999, "com.us.zoom", {"us.zoom"}, false},
                      ExclusionCase{"EmptyBundleNeverByPrefix", 999999, "", {"us.zoom", "a"}, false},
                      ExclusionCase{"UnreadablePidByPrefix", -1, "us.zoom.xos", {"us.zoom"}, true},
                      ExclusionCase{"UnreadablePidNoMatch", -1, "com.a", {"us.zoom"}, false}),
    [](const auto& info) { return info.param.name; });

// Every process running this program is excluded, whatever the prefixes: another helper running
// the same executable, or one carrying this program's own bundle identifier (exactly that text).
struct SameProgramCase {
    const char* name;
    bool sameExecutable;
    std::string programBundle;
    std::string bundle;
    bool excluded;
};
void PrintTo(const SameProgramCase& c, std::ostream* os) { *os << c.name; }

class SameProgram : public ::testing::TestWithParam<SameProgramCase> {
protected:
    void TearDown() override { sim::reset(); }
};

TEST_P(SameProgram, Rule) {
    const SameProgramCase& c = GetParam();
    constexpr std::int32_t kOther = 40007777;  // above any pid_max: never this test or its parent
    sim::reset();
    if (c.sameExecutable) sim::markRunningThisProgram(kOther);
    sim::setThisProgramBundle(c.programBundle);
    EXPECT_EQ(isExcluded({7, kOther, c.bundle}, {}), c.excluded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SameProgram,
    ::testing::Values(SameProgramCase{"SameExecutableNoBundle", true, "", "", true},
                      SameProgramCase{"SameExecutableAnotherBundle", true, "com.vesko.audio", "com.example.a", true},
                      SameProgramCase{"OwnBundle", false, "com.vesko.audio", "com.vesko.audio", true},
                      SameProgramCase{"OwnBundleIsNoPrefix", false, "com.vesko.audio", "com.vesko.audio.beta", false},
                      SameProgramCase{"CaseDiffers", false, "com.vesko.audio", "COM.vesko.audio", false},
                      SameProgramCase{"NoOwnBundleNeverMatchesAnEmptyOne", false, "", "", false},
                      SameProgramCase{"AnotherProgram", false, "com.vesko.audio", "com.example.a", false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vesko
