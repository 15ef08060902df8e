#pragma once
// Audio objects and property addresses.
#include <CoreAudioTypes/CoreAudioTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef UInt32 AudioObjectID;
typedef UInt32 AudioObjectPropertySelector;
typedef UInt32 AudioObjectPropertyScope;
typedef UInt32 AudioObjectPropertyElement;

struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};
typedef struct AudioObjectPropertyAddress AudioObjectPropertyAddress;

CF_ENUM(AudioObjectID) { kAudioObjectUnknown = 0 };
CF_ENUM(AudioObjectPropertyScope) { kAudioObjectPropertyScopeGlobal = 'glob' };
CF_ENUM(AudioObjectPropertySelector) {
    kAudioDevicePropertyDeviceIsAlive = 'livn',
    kAudioDevicePropertyNominalSampleRate = 'nsrt',
};

#ifdef __cplusplus
}
#endif
