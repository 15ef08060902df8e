#include "app/entry.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <span>
#include <unistd.h>

#include "app/arguments.h"
#include "common/globals.h"
#include "common/lifetime.h"
#include "common/output.h"
#include "platform/audio_backend.h"
#include "platform/queues.h"
#include "platform/system.h"
#include "probe/probe.h"
#include "tap/system_tap.h"
#include "watch/watch.h"

namespace vesko {

namespace {

std::span<const std::string> optionsAfterCommand() {
    std::span<const std::string> all(args());
    return all.size() > 2 ? all.subspan(2) : std::span<const std::string>();
}

// A step that could not get its thread, descriptor or memory ends the command with its name and
// the errno (negative, like the PipeWire backend's statuses).
void check(bool done, const char* step) {
    if (!done) fail(step, -errno);
}

// What both long-running commands need before anything else: event lines that never wait for the
// parent, the main queue, and the two ways to end, by a signal or the parent's end, honoured from
// the very start, also while the version test waits for an audio server that does not answer.
// The cleanup is whatever the command has put in cleanupOnExit by then.
void prepareLongRun() {
    // Until the writer runs, fail writes its line itself.
    check(startEventWriter(), "start event writer");
    check(platform::openMainQueue(), "open main queue");
    check(onTerminate([] {
              std::function<void()> cleanup = cleanupOnExit();
              cleanup();
          }),
          "start signal thread");
    check(watchParent(), "start stdin reader");
}

// The audio system can be used, or the command ends: with the step that failed when the system
// could not be set up or did not answer, as unsupported, or when it answers but lets this program
// see too little to capture or watch anything (rather than a silent tap or an empty watch).
void requireAudioSystem() {
    if (platform::versionTestPasses()) {
        if (std::optional<platform::SetupFailure> failure = platform::accessFailure())
            fail(failure->message, failure->status);
        return;
    }
    if (std::optional<platform::SetupFailure> failure = platform::audioSystemFailure())
        fail(failure->message, failure->status);
    fail("unsupported", 0);
}

[[noreturn]] void runTap() {
    prepareLongRun();
    requireAudioSystem();
    platform::openAudioBackend();
    auto tap = std::make_shared<SystemTap>(parseExcludes(optionsAfterCommand()));
    cleanupOnExit() = [tap] { tap->stop(); };
    tap->start();
    platform::parkMainThread();
}

[[noreturn]] void runWatch() {
    prepareLongRun();
    requireAudioSystem();
    platform::openAudioBackend();
    startWatch(parseExcludes(optionsAfterCommand()));
    platform::parkMainThread();
}

// A parent may start the helper with stdin, stdout or stderr closed. The first descriptor the
// program opens would then take that number, and samples or event lines would go into it (an
// eventfd, a socket). /dev/null holds the place instead: reads see end of file, writes vanish.
void holdStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free number is `fd` itself: the ones below it are open by now.
            const int opened = ::open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) ::close(opened);
        }
    }
}

}  // namespace

void run(int argc, char** argv) {
    eventSources().clear();
    cleanupOnExit() = [] {};
    std::signal(SIGPIPE, SIG_IGN);
    failOnUncaughtException();
    holdStandardDescriptors();
    args().assign(argv, argv + (argc > 0 ? argc : 0));
    const std::string command = args().size() >= 2 ? args()[1] : std::string();

    if (command == "probe") {
        // probe does not end on request: a termination signal keeps its default action.
        unblockEndSignals();
        probe();
    }
    if (command == "tap") runTap();
    if (command == "watch") runWatch();
    writeAll(2, kUsageText);
    std::exit(2);
}

}  // namespace vesko
