// The running macOS version, and the version test. Main thread.
#import <Foundation/Foundation.h>

#include "platform/macos/version_gate.h"
#include "platform/system.h"

namespace vesko::platform {

SystemVersion runningSystemVersion() {
    const NSOperatingSystemVersion version = [NSProcessInfo processInfo].operatingSystemVersion;
    return SystemVersion{version.majorVersion, version.minorVersion, version.patchVersion};
}

bool versionTestPasses() { return macos::isAtLeast(runningSystemVersion(), macos::kFirstWithProcessTaps); }

// The macOS test reads the version only: it needs no resource that could run out.
std::optional<SetupFailure> audioSystemFailure() { return std::nullopt; }

// A denied audio-capture permission is not an error here: the tap starts and delivers zeros.
std::optional<SetupFailure> accessFailure() { return std::nullopt; }

}  // namespace vesko::platform
