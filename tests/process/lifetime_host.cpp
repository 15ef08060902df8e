// Hosts the lifetime mechanisms alone: `vesko-lifetime-host [park-delay-ms]` installs the
// termination handlers and the parent watch with cleanups that print "cleanup signal" or
// "cleanup eof" on stdout, prints "installed", waits park-delay-ms (default 0) with the main queue
// not yet served, then parks the main thread; the main queue's first task prints "ready".
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "common/globals.h"
#include "common/lifetime.h"
#include "common/output.h"
#include "platform/queues.h"

int main(int argc, char** argv) {
    vesko::blockEndSignals();  // as the program's main does, first of all
    std::signal(SIGPIPE, SIG_IGN);
    const long parkDelayMs = argc > 1 ? std::atol(argv[1]) : 0;
    vesko::cleanupOnExit() = [] { vesko::writeAll(1, "cleanup eof\n"); };
    if (!vesko::onTerminate([] { vesko::writeAll(1, "cleanup signal\n"); }) || !vesko::watchParent()) return 3;
    vesko::writeAll(1, "installed\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(parkDelayMs));
    vesko::platform::mainQueueAsync([] { vesko::writeAll(1, "ready\n"); });
    vesko::platform::parkMainThread();
}
