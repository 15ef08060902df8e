#include "probe/probe.h"

#include <cstdlib>
#include <string>

#include "common/output.h"
#include "platform/system.h"

namespace vesko {

nlohmann::json probeResult() {
    const platform::SystemVersion v = platform::runningSystemVersion();
    nlohmann::json result;
    result["os"] = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    if (platform::versionTestPasses()) {
        result["supported"] = true;
        result["permission"] = platform::audioCapturePermission();
    } else {
        result["supported"] = false;
        result["permission"] = "unknown";
    }
    return result;
}

void probe() {
    emit(probeResult(), 1);
    std::exit(0);
}

}  // namespace vesko
