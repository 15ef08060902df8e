#pragma once
// The audio hardware calls: properties, listeners, aggregate devices, IO procs.
#include <Availability.h>
#include <CoreAudio/AudioHardwareBase.h>
#include <CoreFoundation/CoreFoundation.h>
#include <dispatch/dispatch.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma clang assume_nonnull begin

enum : AudioObjectID { kAudioObjectSystemObject = 1 };

enum : AudioObjectPropertySelector {
    kAudioHardwarePropertyProcessObjectList API_AVAILABLE(macos(14.0)) = 'prs#',
    kAudioProcessPropertyPID API_AVAILABLE(macos(14.0)) = 'ppid',
    kAudioProcessPropertyBundleID API_AVAILABLE(macos(14.0)) = 'pbid',
    kAudioProcessPropertyIsRunningInput API_AVAILABLE(macos(14.0)) = 'piri',
    kAudioTapPropertyDescription API_AVAILABLE(macos(14.2)) = 'tdsc',
    kAudioTapPropertyFormat API_AVAILABLE(macos(14.2)) = 'tfmt',
};

extern OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                               UInt32 inQualifierDataSize, const void* _Nullable inQualifierData,
                                               UInt32* outDataSize);
extern OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                           UInt32 inQualifierDataSize, const void* _Nullable inQualifierData,
                                           UInt32* ioDataSize, void* outData);
extern OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                           UInt32 inQualifierDataSize, const void* _Nullable inQualifierData,
                                           UInt32 inDataSize, const void* inData);

#ifdef __BLOCKS__
typedef void (^AudioObjectPropertyListenerBlock)(UInt32 inNumberAddresses,
                                                 const AudioObjectPropertyAddress* inAddresses);
extern OSStatus AudioObjectAddPropertyListenerBlock(AudioObjectID inObjectID,
                                                    const AudioObjectPropertyAddress* inAddress,
                                                    dispatch_queue_t _Nullable inDispatchQueue,
                                                    AudioObjectPropertyListenerBlock inListener);
#endif

// Aggregate-device description keys (CFString keys of the description dictionary).
#define kAudioAggregateDeviceNameKey "name"
#define kAudioAggregateDeviceUIDKey "uid"
#define kAudioAggregateDeviceIsPrivateKey "private"
#define kAudioAggregateDeviceIsStackedKey "stacked"
#define kAudioAggregateDeviceTapAutoStartKey "tapautostart"
#define kAudioAggregateDeviceSubDeviceListKey "subdevices"
#define kAudioAggregateDeviceTapListKey "taps"
#define kAudioSubDeviceUIDKey "uid"
#define kAudioSubTapUIDKey "uid"
#define kAudioSubTapDriftCompensationKey "drift"

extern OSStatus AudioHardwareCreateAggregateDevice(CFDictionaryRef inDescription, AudioObjectID* outDeviceID);
extern OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID inDeviceID);

typedef OSStatus (*AudioDeviceIOProc)(AudioObjectID inDevice, const AudioTimeStamp* inNow,
                                      const AudioBufferList* inInputData, const AudioTimeStamp* inInputTime,
                                      AudioBufferList* outOutputData, const AudioTimeStamp* inOutputTime,
                                      void* _Nullable inClientData);
typedef AudioDeviceIOProc AudioDeviceIOProcID;

#ifdef __BLOCKS__
typedef void (^AudioDeviceIOBlock)(const AudioTimeStamp* inNow, const AudioBufferList* inInputData,
                                   const AudioTimeStamp* inInputTime, AudioBufferList* outOutputData,
                                   const AudioTimeStamp* inOutputTime);
extern OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID _Nullable* _Nonnull outIOProcID,
                                                   AudioObjectID inDevice, dispatch_queue_t _Nullable inDispatchQueue,
                                                   AudioDeviceIOBlock inIOBlock);
#endif
extern OSStatus AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inIOProcID);
extern OSStatus AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID _Nullable inProcID);
extern OSStatus AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID _Nullable inProcID);

#pragma clang assume_nonnull end

#ifdef __cplusplus
}
#endif
