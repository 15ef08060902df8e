#include "platform/macos/version_gate.h"

#include <tuple>

namespace vesko::platform::macos {

bool isAtLeast(const SystemVersion& running, const SystemVersion& minimum) {
    return std::tie(running.major, running.minor, running.patch) >=
           std::tie(minimum.major, minimum.minor, minimum.patch);
}

}  // namespace vesko::platform::macos
