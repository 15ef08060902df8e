// The man page's own `tap > capture.f32`, on a disk that fills up and then has space again: the
// file keeps its timeline (sample N is N / rate seconds after the first), the failure is told while
// it lasts, and the samples that could not be written are zeros, told as `frames filled`.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process/child_process.h"
#include "process/sim_scenario_file.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::SimScenarioFile;

// A small tmpfs of its own, so that filling it touches nothing else: room for the whole capture
// once the filler is gone.
class SmallFilesystem {
public:
    SmallFilesystem() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vesko-full-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallFilesystem() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
    std::string why_;
    bool mounted_ = false;
};

// Fills the filesystem but for `spare` bytes.
bool fillBut(const std::string& file, off_t spare) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const std::string block(4096, 'x');
    off_t size = 0;
    for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) size += n;
    const bool full = errno == ENOSPC && ::ftruncate(fd, std::max<off_t>(0, size - spare)) == 0;
    ::close(fd);
    return full;
}

std::vector<nlohmann::json> warnings(const std::string& err, const std::string& message) {
    std::vector<nlohmann::json> found;
    std::istringstream in(err);
    for (std::string text; std::getline(in, text);) {
        const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
        if (line.is_object() && line.value("message", "") == message) found.push_back(line);
    }
    return found;
}

TEST(FullDisk, CaptureFileKeepsItsTimelineOnceSpaceReturns) {
    SmallFilesystem disk;
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why() << "); needs root";
    ASSERT_TRUE(fillBut(disk.path("filler"), 65536));

    // Five seconds of 10 ms cycles: 192000 bytes a second, a third of a second of free space.
    std::ostringstream io;
    io << "io 0 500 10\nbuffer 1 floats";
    for (int i = 0; i < 480; ++i) io << " 0.5";
    SimScenarioFile scenario(io.str() + "\n");
    testing::ChildOptions options;
    options.stdoutFile = disk.path("capture.f32");
    ChildProcess tap({VESKO_AUDIO_SIM_PATH, scenario.path(), "tap"}, options);
    ASSERT_TRUE(tap.waitForStderr("started", 10s)) << tap.err();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(tap.waitForStderr(R"("message":"write failed")", 5s)) << tap.err();
    tap.pumpUntil([&] { return std::chrono::steady_clock::now() - started >= 2s; }, 5s);
    EXPECT_GE(warnings(tap.err(), "write failed").size(), 2u) << "told again while it lasts: " << tap.err();
    std::filesystem::remove(disk.path("filler"));  // space again
    ASSERT_TRUE(tap.waitForStderr(R"("message":"frames filled")", 5s)) << tap.err();
    tap.pumpUntil([&] { return std::chrono::steady_clock::now() - started >= 5300ms; }, 10s);
    tap.closeStdin();
    ASSERT_TRUE(tap.waitExit(10s));
    EXPECT_EQ(tap.exitStatus(), 0);
    for (const nlohmann::json& line : warnings(tap.err(), "write failed")) EXPECT_EQ(line["status"], -ENOSPC);

    std::ifstream file(disk.path("capture.f32"), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_EQ(bytes.size() % 4, 0u) << "whole samples";
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    const std::size_t frames = 500u * 480u;
    ASSERT_GE(samples.size(), frames) << tap.err();
    EXPECT_EQ(samples.front(), 0.5f);
    EXPECT_EQ(samples[frames - 1], 0.5f) << "the device's last frame where its time puts it";
    EXPECT_EQ(std::count_if(samples.begin() + std::ptrdiff_t(frames), samples.end(), [](float s) { return s != 0.0f; }), 0);
    const auto zeros = std::count(samples.begin(), samples.begin() + std::ptrdiff_t(frames), 0.0f);
    EXPECT_GE(zeros, 48000) << "about 1.7 s could not be written";
    std::int64_t told = 0;
    for (const nlohmann::json& line : warnings(tap.err(), "frames filled")) told += line["frames"].get<std::int64_t>();
    EXPECT_EQ(told, zeros) << tap.err();
    for (float s : samples) ASSERT_TRUE(s == 0.0f || s == 0.5f) << "a torn sample: " << s;
}

}  // namespace
}  // namespace vesko
