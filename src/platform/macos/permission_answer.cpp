#include "platform/macos/permission_answer.h"

namespace vesko::platform::macos {

std::string permissionFromPreflight(std::int64_t result) {
    if (result == 0) return "granted";
    if (result == 1) return "denied";
    return "unknown";
}

}  // namespace vesko::platform::macos
