// Which processes run this program on Linux: the kernel's record of each executable, by file.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system.h"

namespace vesko::platform {
namespace {

// A child process that waits until it is killed: a fork of this test (the same executable), or
// `/bin/sleep` (another one, exec'd before the question is asked).
class Child {
public:
    explicit Child(bool execSleep) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if (execSleep) {
                ::fcntl(ready[1], F_SETFD, FD_CLOEXEC);  // closed by the exec: the parent reads EOF
                ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(ready[1]);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte;
        while (::read(ready[0], &byte, 1) > 0) {
        }
        ::close(ready[0]);
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

TEST(RunsThisExecutable, ThisProcessAndAForkOfItButNotAnotherProgram) {
    EXPECT_TRUE(runsThisExecutable(::getpid()));
    Child fork(false);
    ASSERT_GT(fork.pid(), 0);
    EXPECT_TRUE(runsThisExecutable(fork.pid()));
    Child sleeper(true);
    ASSERT_GT(sleeper.pid(), 0);
    EXPECT_FALSE(runsThisExecutable(sleeper.pid()));
}

TEST(RunsThisExecutable, NoSuchProcessOrNoProcessIdAtAll) {
    for (std::int32_t pid : {0, -1, -5, INT32_MIN, 0x7FFFFFFF}) EXPECT_FALSE(runsThisExecutable(pid)) << pid;
}

TEST(ThisProgramBundle, NoneOnLinux) { EXPECT_EQ(thisProgramBundle(), ""); }

}  // namespace
}  // namespace vesko::platform
