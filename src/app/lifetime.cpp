#include "app/lifetime.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

#include "app/globals.h"
#include "platform/queues.h"

namespace vesko {

void onTerminate(std::function<void()> cleanup) {
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        std::signal(signo, SIG_IGN);
        auto source = platform::makeSignalSource(signo, [cleanup] {
            cleanup();
            std::exit(0);
        });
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
        platform::mainQueueAsync([] {
            std::function<void()> cleanup = cleanupOnExit();
            cleanup();
            std::exit(0);
        });
    });
}

}  // namespace vesko
