#include "tap/system_tap.h"

namespace vesko {

// Placeholder until the tap exists.
SystemTap::SystemTap(std::vector<std::string> excludes)
    : excludes(std::move(excludes)), ioQueue(platform::makeSerialQueue("vesko.audio.io")) {}
void SystemTap::start() {}
void SystemTap::stop() {}
std::vector<platform::ObjectID> SystemTap::currentExcluded() const { return {}; }
void SystemTap::processListChanged() {}

}  // namespace vesko
