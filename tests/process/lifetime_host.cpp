// Hosts the lifetime mechanisms alone: `vesko-lifetime-host` installs the termination handlers and
// the parent watch with cleanups that print "cleanup signal" or "cleanup eof" on stdout, says
// "ready" once both are in place, and parks the main thread.
#include <csignal>
#include <unistd.h>

#include "app/globals.h"
#include "app/lifetime.h"
#include "app/output.h"
#include "platform/queues.h"

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    vesko::cleanupOnExit() = [] { vesko::writeAll(1, "cleanup eof\n"); };
    vesko::onTerminate([] { vesko::writeAll(1, "cleanup signal\n"); });
    vesko::watchParent();
    vesko::platform::mainQueueAsync([] { vesko::writeAll(1, "ready\n"); });
    vesko::platform::parkMainThread();
}
