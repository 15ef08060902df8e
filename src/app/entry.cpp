#include "app/entry.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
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

// Both long-running commands end the same way, by a signal or the parent's end: honoured from
// the very start, also while the version test waits for an audio server that does not answer.
// The cleanup is whatever the command has put in cleanupOnExit by then.
void endOnRequest() {
    onTerminate([] {
        std::function<void()> cleanup = cleanupOnExit();
        cleanup();
    });
    watchParent();
}

[[noreturn]] void runTap() {
    endOnRequest();
    if (!platform::versionTestPasses()) fail("unsupported", 0);
    platform::openAudioBackend();
    auto tap = std::make_shared<SystemTap>(parseExcludes(optionsAfterCommand()));
    cleanupOnExit() = [tap] { tap->stop(); };
    tap->start();
    platform::parkMainThread();
}

[[noreturn]] void runWatch() {
    endOnRequest();
    if (!platform::versionTestPasses()) fail("unsupported", 0);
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
    holdStandardDescriptors();
    args().assign(argv, argv + (argc > 0 ? argc : 0));
    const std::string command = args().size() >= 2 ? args()[1] : std::string();

    if (command == "probe") probe();
    if (command == "tap") runTap();
    if (command == "watch") runWatch();
    writeAll(2, kUsageText);
    std::exit(2);
}

}  // namespace vesko
