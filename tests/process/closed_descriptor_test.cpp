// A parent may start the helper with a standard descriptor closed. The helper's own descriptors
// (event loop, audio server connection) must never take that number, or its samples and event
// lines would be written into them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vesko {
namespace {

struct ClosedCase {
    const char* name;
    const char* command;
    int closedFd;
    int readyFd;  // a pipe on this descriptor says the command is up (its first line arrives there)
};

class ClosedStandardDescriptor : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedStandardDescriptor, StaysClosedOrNullWhileTheCommandRuns) {
    const ClosedCase& c = GetParam();
    char dir[] = "/tmp/vesko-closed-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string scenario = std::string(dir) + "/scenario";
    std::ofstream(scenario) << "process 10 40004242 \"com.a\" 1\n";
    int in[2], ready[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(ready[1], c.readyFd);
        for (int fd : {in[0], in[1], ready[0], ready[1]}) ::close(fd);
        ::close(c.closedFd);
        ::execl(VESKO_AUDIO_SIM_PATH, VESKO_AUDIO_SIM_PATH, scenario.c_str(), c.command, nullptr);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    char target[PATH_MAX] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(c.closedFd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    const std::string what = n < 0 ? "(closed)" : std::string(target, std::size_t(n));
    EXPECT_TRUE(what == "(closed)" || what == "/dev/null") << "descriptor " << c.closedFd << " is now " << what;
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(ready[0]);
    std::system((std::string("rm -rf ") + dir).c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedStandardDescriptor,
                         ::testing::Values(ClosedCase{"TapWithStdoutClosed", "tap", 1, 2},
                                           ClosedCase{"WatchWithStderrClosed", "watch", 2, 1}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vesko
