#include "common/lifetime.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "common/globals.h"
#include "common/output.h"
#include "platform/queues.h"

namespace vesko {

namespace {

sigset_t endSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signo);
    return set;
}

// Off the main thread. Asks the main queue to run `cleanup` and exit 0. When the main thread cannot
// get to it in time (it is blocked in a write to a stdout nobody reads, in a call to an audio
// server that does not answer, or has not parked yet), the process ends from here all the same,
// with status 0 and without the cleanup: what it would release (a capture node, a private tap and
// aggregate device) goes with the process.
void endSoon(std::function<void()> cleanup) {
    platform::mainQueueAsync([cleanup] {
        cleanup();
        // Warnings still queued get a moment to leave; a parent that never reads costs no more.
        flushEventLines(kEndGrace / 5);
        std::exit(0);
    });
    std::this_thread::sleep_for(kEndGrace);
    std::_Exit(0);
}

}  // namespace

void blockEndSignals() {
    const sigset_t set = endSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblockEndSignals() {
    const sigset_t set = endSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool onTerminate(std::function<void()> cleanup) {
    // Whoever forgot blockEndSignals: at least this thread and the signal thread have them blocked,
    // as sigwait needs.
    blockEndSignals();
    try {
        // The signal thread: waits for the first end request, then may wait out the grace period.
        // It never returns; later requests stay pending meanwhile.
        std::thread([cleanup = std::move(cleanup)] {
            const sigset_t set = endSignals();
            int signo = 0;
            while (sigwait(&set, &signo) != 0) {
            }
            endSoon(cleanup);
        }).detach();
    } catch (const std::system_error& e) {
        errno = e.code().value();
        return false;
    }
    return true;
}

bool watchParent() {
    return platform::utilityAsync([] {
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
