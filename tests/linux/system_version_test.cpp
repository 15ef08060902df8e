// The Linux system layer: the kernel release as the system version; the version test and the
// audio backend with no audio server to answer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "capture/capture_start.h"
#include "platform/audio_backend.h"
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

// The process's one session is made on first use: with no server it never connects, and every
// read is neutral, no setup failure is told (no server is not one), and every capture fails as
// "connect to server" with -ENOTCONN.
TEST(NoServer, TheVersionTestFailsAndNothingIsListedOrCaptured) {
    char pattern[] = "/tmp/vesko-no-server-XXXXXX";
    const std::string empty = ::mkdtemp(pattern);
    ::setenv("XDG_RUNTIME_DIR", empty.c_str(), 1);
    ::unsetenv("PIPEWIRE_REMOTE");
    ::unsetenv("PIPEWIRE_RUNTIME_DIR");
    EXPECT_FALSE(versionTestPasses());
    EXPECT_FALSE(audioSystemFailure().has_value());
    EXPECT_TRUE(audioProcesses().empty());
    EXPECT_FALSE(recordsInput(1));
    CaptureFailure failure;
    CaptureCallbacks callbacks;
    callbacks.frames = [](const CaptureFormat&, std::span<const SampleBuffer>) {};
    EXPECT_EQ(startCapture({}, makeSerialQueue("test.delivery"), callbacks, &failure), nullptr);
    EXPECT_EQ(failure.message, "connect to server");
    EXPECT_EQ(failure.status, -ENOTCONN);
    std::filesystem::remove_all(empty);
}

}  // namespace
}  // namespace vesko::platform
