#pragma once
// For in-process tests only: serve the main queue for a while instead of parking for good.
#include <chrono>

namespace vesko::platform::testing {

// Serves the main queue (tasks, signals, timers) until `duration` has passed.
void runMainQueueFor(std::chrono::milliseconds duration);
// Runs what is ready now, repeatedly, until nothing is; waits for nothing.
void runMainQueueUntilIdle();

}  // namespace vesko::platform::testing
