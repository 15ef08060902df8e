// For in-process tests on a Mac: the main dispatch queue is served by the main thread's run loop,
// so running that loop for a while serves it, as dispatch_main would for good.
#include <CoreFoundation/CoreFoundation.h>

#include <chrono>
#include <thread>

#include "platform/queues_testing.h"

namespace vesko::platform::testing {

void runMainQueueFor(std::chrono::milliseconds duration) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + duration;
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
        const double seconds = std::chrono::duration<double>(end - now).count();
        // A run loop with nothing to serve returns at once: then wait a little and look again.
        if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false) == kCFRunLoopRunFinished)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void runMainQueueUntilIdle() {
    while (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true) == kCFRunLoopRunHandledSource) {
    }
}

}  // namespace vesko::platform::testing
