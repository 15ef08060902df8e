#include "common/lifetime.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "common/globals.h"
#include "platform/queues.h"

namespace vesko {

namespace {

// Off the main thread. Asks the main queue to run `cleanup` and exit 0. When the main thread cannot
// get to it in time (it is blocked in a write to a stdout nobody reads, in a call to an audio
// server that does not answer, or has not parked yet), the process ends from here all the same,
// with status 0 and without the cleanup: what it would release (a capture node, a private tap and
// aggregate device) goes with the process.
void endSoon(std::function<void()> cleanup) {
    platform::mainQueueAsync([cleanup] {
        cleanup();
        std::exit(0);
    });
    std::this_thread::sleep_for(kEndGrace);
    std::_Exit(0);
}

}  // namespace

void onTerminate(std::function<void()> cleanup) {
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        std::signal(signo, SIG_IGN);
        // The signal source's own thread: it may wait out the grace period.
        auto source = platform::makeSignalSource(signo, [cleanup] { endSoon(cleanup); });
        eventSources().push_back(std::move(source));
    }
}

void watchParent() {
    platform::utilityAsync([] {
        char dropped[4096];
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, dropped, sizeof dropped);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // A non-blocking stdin from the parent: nothing yet, the parent is still there.
                pollfd readable{STDIN_FILENO, POLLIN, 0};
                ::poll(&readable, 1, -1);
                continue;
            }
            break;  // end of file, or an error: the parent is as good as gone
        }
        // cleanupOnExit is read on the main queue: it may be set after this reader started.
        endSoon([] {
            std::function<void()> cleanup = cleanupOnExit();
            cleanup();
        });
    });
}

}  // namespace vesko
