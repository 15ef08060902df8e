// How a running helper ends, seen from the parent: vesko-lifetime-host runs the real termination
// handlers and parent watch over the real main loop, and says which cleanup ran.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>

#include "process/child_process.h"

namespace vesko::testing {
namespace {

using namespace std::chrono_literals;

// The signal's name for a test name (sigabbrev_np is glibc's own).
std::string signalName(int signo) {
    switch (signo) {
        case SIGTERM: return "TERM";
        case SIGINT: return "INT";
        case SIGHUP: return "HUP";
        case SIGUSR1: return "USR1";
        case SIGQUIT: return "QUIT";
        default: return std::to_string(signo);
    }
}

std::size_t count(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// A host whose main queue is served (it printed "ready"), or whose handlers are in place but whose
// main thread is still busy for `parkDelayMs`.
std::unique_ptr<ChildProcess> startHost(ChildOptions options = {}, int parkDelayMs = 0) {
    auto host = std::make_unique<ChildProcess>(
        std::vector<std::string>{VESKO_LIFETIME_HOST_PATH, std::to_string(parkDelayMs)}, std::move(options));
    EXPECT_TRUE(host->waitForStdout(parkDelayMs > 0 ? "installed\n" : "ready\n", 10s)) << host->out();
    // Let the host get past the write that said so. (ThreadSanitizer defers a signal that lands
    // inside an intercepted call, and may drop one that lands at its very end.)
    host->pumpFor(50ms);
    return host;
}

void expectCleanExit(ChildProcess& host, const std::string& cleanup) {
    ASSERT_TRUE(host.waitExit()) << host.out();
    ASSERT_TRUE(host.exitedNormally()) << "signal " << host.termSignal();
    EXPECT_EQ(host.exitStatus(), 0);
    EXPECT_EQ(count(host.out(), "cleanup"), 1u) << host.out();
    EXPECT_EQ(count(host.out(), cleanup), 1u) << host.out();
    EXPECT_EQ(host.err(), "");
}

class TerminationSignal : public ::testing::TestWithParam<int> {};

TEST_P(TerminationSignal, RunsTheCleanupOnceAndExitsZero) {
    auto host = startHost();
    host->signal(GetParam());
    expectCleanExit(*host, "cleanup signal\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return signalName(info.param); });

TEST(TerminationSignal, TwoInARowRunOneCleanup) {
    auto host = startHost();
    host->signal(SIGTERM);
    host->signal(SIGINT);
    expectCleanExit(*host, "cleanup signal\n");
}

// Handlers are installed but the main thread has not parked yet. A short hold: the end request
// waits for the main queue and its cleanup runs there. A long one: the process ends within a
// second all the same, with status 0, without the cleanup (the main thread never got to it).
TEST(TerminationSignal, ArrivingBeforeTheMainQueueIsServedIsHandledOnceItIs) {
    auto host = startHost({}, 300);  // the host now sleeps with its main queue unserved
    host->signal(SIGTERM);
    expectCleanExit(*host, "cleanup signal\n");
}

struct HeldEnd {
    const char* name;
    int signo;  // 0: stdin closed
};
void PrintTo(const HeldEnd& c, std::ostream* os) { *os << c.name; }

class MainThreadHeld : public ::testing::TestWithParam<HeldEnd> {};

TEST_P(MainThreadHeld, AnEndRequestStillEndsTheProcessWithinASecond) {
    auto host = startHost({}, 30000);
    const auto asked = std::chrono::steady_clock::now();
    if (GetParam().signo)
        host->signal(GetParam().signo);
    else
        host->closeStdin();
    ASSERT_TRUE(host->waitExit(5s)) << host->out();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    ASSERT_TRUE(host->exitedNormally()) << "signal " << host->termSignal();
    EXPECT_EQ(host->exitStatus(), 0);
    EXPECT_EQ(host->err(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, MainThreadHeld,
                         ::testing::Values(HeldEnd{"Sigterm", SIGTERM}, HeldEnd{"Sighup", SIGHUP}, HeldEnd{"StdinEof", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both ways out are queued before the main queue runs; only the first runs.
TEST(TerminationSignal, ThenStdinClosedBeforeEitherRunsGivesOneCleanup) {
    auto host = startHost({}, 300);
    host->signal(SIGTERM);
    host->closeStdin();
    ASSERT_TRUE(host->waitExit()) << host->out();
    ASSERT_TRUE(host->exitedNormally()) << "signal " << host->termSignal();
    EXPECT_EQ(host->exitStatus(), 0);
    EXPECT_EQ(count(host->out(), "cleanup"), 1u) << host->out();
}

class OtherSignal : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        rlimit noCore{0, 0};  // SIGQUIT's default action would dump core
        ::setrlimit(RLIMIT_CORE, &noCore);
    }
};

TEST_P(OtherSignal, KeepsItsDefaultActionWithoutCleanup) {
    auto host = startHost();
    host->signal(GetParam());
    ASSERT_TRUE(host->waitExit());
    EXPECT_FALSE(host->exitedNormally());
    EXPECT_EQ(host->termSignal(), GetParam());
    EXPECT_EQ(count(host->out(), "cleanup"), 0u) << host->out();
}

INSTANTIATE_TEST_SUITE_P(Signals, OtherSignal, ::testing::Values(SIGUSR1, SIGQUIT),
                         [](const auto& info) { return signalName(info.param); });

TEST(ParentWatch, StdinAtEndOfFileFromTheStartRunsTheCleanupAndExitsZero) {
    ChildOptions options;
    options.stdinAtEof = true;
    ChildProcess host({VESKO_LIFETIME_HOST_PATH}, options);
    expectCleanExit(host, "cleanup eof\n");
}

TEST(ParentWatch, StdinClosedLaterRunsTheCleanupAndExitsZero) {
    auto host = startHost();
    host->closeStdin();
    expectCleanExit(*host, "cleanup eof\n");
}

TEST(ParentWatch, BytesOnStdinAreDroppedAndTheHelperKeepsRunning) {
    auto host = startHost();
    ASSERT_TRUE(host->writeStdin(std::string(1 << 20, 'x'))) << "the helper stopped reading stdin";
    ASSERT_TRUE(host->writeStdin("\n\n{\"quit\":true}\n"));
    host->pumpFor(100ms);
    EXPECT_TRUE(host->running());
    EXPECT_EQ(count(host->out(), "cleanup"), 0u) << host->out();
    host->closeStdin();
    expectCleanExit(*host, "cleanup eof\n");
}

TEST(ParentWatch, NonBlockingStdinIsNoEndOfFile) {
    ChildOptions options;
    options.stdinNonBlocking = true;
    auto host = startHost(options);
    host->pumpFor(200ms);
    EXPECT_TRUE(host->running()) << "an empty non-blocking stdin is not the parent going away";
    ASSERT_TRUE(host->writeStdin("bytes"));
    host->pumpFor(100ms);
    EXPECT_TRUE(host->running());
    host->closeStdin();
    expectCleanExit(*host, "cleanup eof\n");
}

}  // namespace
}  // namespace vesko::testing
