#pragma once
// The older names Apple keeps in a header of their own, included at the end of AudioHardware.h.
#include <Availability.h>
#include <CoreAudioTypes/CoreAudioTypes.h>
#include <CoreFoundation/CoreFoundation.h>

CF_ASSUME_NONNULL_BEGIN

#ifdef __cplusplus
extern "C" {
#endif

// On the system object, global scope, main element: the CFRunLoopRef through which the HAL delivers
// property notifications (from 10.6, the main run loop). Set to NULL, the HAL runs a thread of its
// own for them.
CF_ENUM(AudioObjectPropertySelector) { kAudioHardwarePropertyRunLoop = 'rnlp' };

// The deprecated synonym of kAudioAggregateDeviceMainSubDeviceKey.
#define kAudioAggregateDeviceMasterSubDeviceKey "master"

#ifdef __cplusplus
}
#endif

CF_ASSUME_NONNULL_END
