#pragma once
// The seam's audio shapes are Core Audio's own. Checked here once, so the platform code can hand
// the program's records to Core Audio (and Core Audio's buffer lists to the program) as they are.
#include <CoreAudio/AudioHardware.h>

#include <cstddef>
#include <type_traits>

#include "platform/coreaudio/core_audio_operations.h"

namespace vesko::platform::macos {

static_assert(std::is_same_v<ObjectID, AudioObjectID>);
static_assert(std::is_same_v<Status, OSStatus>);
static_assert(kUnknownObject == kAudioObjectUnknown);
static_assert(kScopeGlobal == kAudioObjectPropertyScopeGlobal);
static_assert(kProcessObjectList == kAudioHardwarePropertyProcessObjectList);
static_assert(kProcessPID == kAudioProcessPropertyPID);
static_assert(kProcessBundleID == kAudioProcessPropertyBundleID);
static_assert(kProcessIsRunningInput == kAudioProcessPropertyIsRunningInput);
static_assert(kTapFormat == kAudioTapPropertyFormat);
static_assert(kTapDescription == kAudioTapPropertyDescription);
static_assert(kServiceRestarted == kAudioHardwarePropertyServiceRestarted);
static_assert(kDeviceIsAlive == kAudioDevicePropertyDeviceIsAlive);
static_assert(kNominalSampleRate == kAudioDevicePropertyNominalSampleRate);
static_assert(kProcessorOverload == kAudioDeviceProcessorOverload);

static_assert(sizeof(platform::AudioTimeStamp) == sizeof(::AudioTimeStamp));
static_assert(offsetof(platform::AudioTimeStamp, sampleTime) == offsetof(::AudioTimeStamp, mSampleTime));
static_assert(offsetof(platform::AudioTimeStamp, hostTime) == offsetof(::AudioTimeStamp, mHostTime));
static_assert(offsetof(platform::AudioTimeStamp, rateScalar) == offsetof(::AudioTimeStamp, mRateScalar));
static_assert(offsetof(platform::AudioTimeStamp, smpteTime) == offsetof(::AudioTimeStamp, mSMPTETime));
static_assert(offsetof(platform::AudioTimeStamp, flags) == offsetof(::AudioTimeStamp, mFlags));
static_assert(kTimeStampSampleTimeValid == kAudioTimeStampSampleTimeValid);
static_assert(kTimeStampHostTimeValid == kAudioTimeStampHostTimeValid);
static_assert(kTimeStampRateScalarValid == kAudioTimeStampRateScalarValid);

static_assert(sizeof(platform::AudioBuffer) == sizeof(::AudioBuffer));
static_assert(offsetof(platform::AudioBuffer, numberChannels) == offsetof(::AudioBuffer, mNumberChannels));
static_assert(offsetof(platform::AudioBuffer, dataByteSize) == offsetof(::AudioBuffer, mDataByteSize));
static_assert(offsetof(platform::AudioBuffer, data) == offsetof(::AudioBuffer, mData));
static_assert(sizeof(platform::AudioBufferList) == sizeof(::AudioBufferList));
static_assert(offsetof(platform::AudioBufferList, numberBuffers) == offsetof(::AudioBufferList, mNumberBuffers));
static_assert(offsetof(platform::AudioBufferList, buffers) == offsetof(::AudioBufferList, mBuffers));

static_assert(sizeof(StreamFormat) == sizeof(AudioStreamBasicDescription));
static_assert(offsetof(StreamFormat, formatID) == offsetof(AudioStreamBasicDescription, mFormatID));
static_assert(offsetof(StreamFormat, formatFlags) == offsetof(AudioStreamBasicDescription, mFormatFlags));
static_assert(offsetof(StreamFormat, channelsPerFrame) == offsetof(AudioStreamBasicDescription, mChannelsPerFrame));
static_assert(offsetof(StreamFormat, bitsPerChannel) == offsetof(AudioStreamBasicDescription, mBitsPerChannel));
static_assert(kFormatLinearPCM == kAudioFormatLinearPCM);
static_assert(kFormatFlagIsFloat == kAudioFormatFlagIsFloat);
static_assert(kFormatFlagIsNonInterleaved == kAudioFormatFlagIsNonInterleaved);

inline AudioObjectPropertyAddress toCoreAudio(const PropertyAddress& address) {
    return AudioObjectPropertyAddress{address.selector, address.scope, address.element};
}

}  // namespace vesko::platform::macos
