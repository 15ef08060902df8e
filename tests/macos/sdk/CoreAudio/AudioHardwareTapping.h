#pragma once
// Process taps. Declared for Objective-C only.
#include <Availability.h>
#include <CoreAudio/AudioHardwareBase.h>

#ifdef __OBJC__
@class CATapDescription;

#ifdef __cplusplus
extern "C" {
#endif

#pragma clang assume_nonnull begin

extern OSStatus AudioHardwareCreateProcessTap(CATapDescription* _Nullable inDescription,
                                              AudioObjectID* _Nullable outTapID) API_AVAILABLE(macos(14.2));
extern OSStatus AudioHardwareDestroyProcessTap(AudioObjectID inTapID) API_AVAILABLE(macos(14.2));

#pragma clang assume_nonnull end

#ifdef __cplusplus
}
#endif
#endif
