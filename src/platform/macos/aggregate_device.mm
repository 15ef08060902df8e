// The private aggregate device that wraps the process tap. Main thread.
#include <CoreAudio/AudioHardware.h>
#import <Foundation/Foundation.h>

#include "platform/coreaudio/core_audio_operations.h"
#include "platform/macos/foundation_text.h"

namespace vesko::platform {

namespace {
NSNumber* boolean(bool value) { return value ? @YES : @NO; }
}  // namespace

Status createAggregateDevice(const AggregateDeviceDescription& description, ObjectID* outDevice) {
    NSMutableArray<NSDictionary*>* subdevices = [NSMutableArray arrayWithCapacity:description.subdevices.size()];
    for (const std::string& uid : description.subdevices) {
        [subdevices addObject:@{@kAudioSubDeviceUIDKey : macos::toNSString(uid)}];
    }
    NSMutableArray<NSDictionary*>* taps = [NSMutableArray arrayWithCapacity:description.taps.size()];
    for (const SubTapDescription& tap : description.taps) {
        [taps addObject:@{
            @kAudioSubTapUIDKey : macos::toNSString(tap.uid),
            @kAudioSubTapDriftCompensationKey : boolean(tap.drift),
        }];
    }
    // A private device is not persistent: it goes away with this process. Auto-start of the tap
    // needs the private key; a UID already in use fails.
    NSDictionary* dictionary = @{
        @kAudioAggregateDeviceNameKey : macos::toNSString(description.name),
        @kAudioAggregateDeviceUIDKey : macos::toNSString(description.uid),
        @kAudioAggregateDeviceIsPrivateKey : boolean(description.isPrivate),
        @kAudioAggregateDeviceIsStackedKey : boolean(description.stacked),
        @kAudioAggregateDeviceTapAutoStartKey : boolean(description.tapAutoStart),
        @kAudioAggregateDeviceSubDeviceListKey : subdevices,
        @kAudioAggregateDeviceTapListKey : taps,
    };
    return AudioHardwareCreateAggregateDevice((__bridge CFDictionaryRef)dictionary, outDevice);
}

Status destroyAggregateDevice(ObjectID device) { return AudioHardwareDestroyAggregateDevice(device); }

}  // namespace vesko::platform
