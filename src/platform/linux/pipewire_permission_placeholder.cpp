// Temporary: the permission answer until the connection's access level is read.
#include "platform/system.h"

namespace vesko::platform {

std::string audioCapturePermission() { return "unknown"; }

}  // namespace vesko::platform
