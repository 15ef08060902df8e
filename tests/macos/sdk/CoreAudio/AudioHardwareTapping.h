#pragma once
// Process taps. Declared for Objective-C only, and (as in Apple's header) with no nullability.
#ifdef __OBJC__
#include <Availability.h>
#include <CoreAudio/AudioHardware.h>

@class CATapDescription;

#ifdef __cplusplus
extern "C" {
#endif

extern OSStatus AudioHardwareCreateProcessTap(CATapDescription* inDescription, AudioObjectID* outTapID)
    API_AVAILABLE(macos(14.2)) API_UNAVAILABLE(ios, watchos, tvos);
extern OSStatus AudioHardwareDestroyProcessTap(AudioObjectID inTapID) API_AVAILABLE(macos(14.2))
    API_UNAVAILABLE(ios, watchos, tvos);

#ifdef __cplusplus
}
#endif
#endif
