#pragma once
// Process-wide state, written during start-up and set-up on the main thread only.
// Each lives on the heap and is never destroyed, so exit() from a handler cannot tear it down
// under a thread that is still running.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_system.h"
#include "platform/queues.h"

namespace vesko {

platform::ObjectID& systemObject();
std::vector<std::shared_ptr<platform::EventSource>>& signalSources();
std::function<void()>& cleanupOnExit();
std::vector<std::string>& args();
std::string& command();

}  // namespace vesko
