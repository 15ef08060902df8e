// The Linux system layer: the kernel release as the system version, and the version test with no
// audio server to answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/linux/kernel_version.h"
#include "platform/system.h"

namespace vesko::platform {
namespace {

struct ReleaseCase {
    const char* release;
    std::int64_t major, minor, patch;
};
void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << '"' << c.release << '"'; }

class KernelRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(KernelRelease, GivesTheFirstThreeNumbers) {
    const SystemVersion v = parseKernelRelease(GetParam().release);
    EXPECT_EQ(v.major, GetParam().major);
    EXPECT_EQ(v.minor, GetParam().minor);
    EXPECT_EQ(v.patch, GetParam().patch);
}

INSTANTIATE_TEST_SUITE_P(Table, KernelRelease,
                         ::testing::Values(ReleaseCase{"6.1.0-18-amd64", 6, 1, 0},
                                           ReleaseCase{"5.15", 5, 15, 0},
                                           ReleaseCase{"6.18.44", 6, 18, 44},
                                           ReleaseCase{"6.8.0-rc3+", 6, 8, 0},
                                           ReleaseCase{"4.19.0.1", 4, 19, 0},
                                           ReleaseCase{"6", 6, 0, 0},
                                           ReleaseCase{"6.x.3", 6, 0, 0},
                                           ReleaseCase{"garbage", 0, 0, 0},
                                           ReleaseCase{"", 0, 0, 0},
                                           ReleaseCase{"-6.1.0", 0, 0, 0}));

TEST(KernelRelease, TheRunningSystemHasAMajorVersion) { EXPECT_GT(runningSystemVersion().major, 0); }

TEST(VersionTest, FailsWhenNoAudioServerAnswers) {
    char pattern[] = "/tmp/vesko-no-server-XXXXXX";
    const std::string empty = ::mkdtemp(pattern);
    ::setenv("XDG_RUNTIME_DIR", empty.c_str(), 1);
    ::unsetenv("PIPEWIRE_REMOTE");
    ::unsetenv("PIPEWIRE_RUNTIME_DIR");
    EXPECT_FALSE(versionTestPasses());
    std::filesystem::remove_all(empty);
}

}  // namespace
}  // namespace vesko::platform
