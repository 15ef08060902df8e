// The process tap: create, destroy, and hand it a changed description. Main thread.
#include <CoreAudio/AudioHardware.h>
#import <CoreAudio/AudioHardwareTapping.h>
#import <CoreAudio/CATapDescription.h>

#include "platform/macos/core_audio_layout.h"
#include "platform/macos/tap_description.h"

namespace vesko::platform {

namespace {
// Core Audio's status for an operation the system does not offer ('stop'). Before macOS 14.2 the
// tap calls do not exist; the version gate keeps the program from asking, this keeps it from
// crashing if it did.
constexpr Status kUnsupportedOperation = fourCC("stop");
}  // namespace

Status createProcessTap(TapDescription& description, ObjectID* outTap) {
    if (@available(macOS 14.2, *)) return AudioHardwareCreateProcessTap(description.object, outTap);
    return kUnsupportedOperation;
}

Status destroyProcessTap(ObjectID tap) {
    if (@available(macOS 14.2, *)) return AudioHardwareDestroyProcessTap(tap);
    return kUnsupportedOperation;
}

Status setTapDescription(ObjectID tap, const PropertyAddress& address, TapDescription& description) {
    if (@available(macOS 14.2, *)) {
        // The value is the reference itself: the data is a variable holding it. Core Audio takes
        // no ownership; `description` keeps the object alive.
        CATapDescription* value = description.object;
        const AudioObjectPropertyAddress where = macos::toCoreAudio(address);
        return AudioObjectSetPropertyData(tap, &where, 0, nullptr, sizeof(CATapDescription*), &value);
    }
    return kUnsupportedOperation;
}

}  // namespace vesko::platform
