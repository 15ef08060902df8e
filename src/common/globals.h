#pragma once
// Process-wide state, written during start-up and set-up on the main thread only.
// Each lives on the heap and is never destroyed, so exit() from a handler cannot tear it down
// under a thread that is still running.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/queues.h"

namespace vesko {

// The timers of the running command: kept until the process exits.
std::vector<std::shared_ptr<platform::EventSource>>& eventSources();
std::function<void()>& cleanupOnExit();
std::vector<std::string>& args();

}  // namespace vesko
