// Mistakes the compile check of the macOS sources must reject. Each line below is one such
// mistake; clang's -verify mode passes only when every one of them is diagnosed as expected and
// nothing else is. It guards the declarations in sdk/ against being loosened until wrong code
// compiles. It is compiled as the macOS sources are, for an Apple target below macOS 12, so
// functions that take a CATapDescription are marked available from 14.2, like the sources' own.
#include <CoreAudio/AudioHardware.h>
#import <CoreAudio/AudioHardwareTapping.h>
#import <CoreAudio/CATapDescription.h>
#include <dispatch/dispatch.h>
#import <Foundation/Foundation.h>

API_AVAILABLE(macos(14.2)) void argumentOrder(AudioObjectID device, dispatch_queue_t queue, CATapDescription* description) {
    AudioDeviceIOProcID proc = nullptr;
    AudioObjectID tap = 0;
    const AudioObjectPropertyAddress address{kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyScopeGlobal, 0};
    UInt32 size = 0;
    CFStringRef text = nullptr;
    AudioDeviceIOBlock block = ^(const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                                 AudioBufferList*, const AudioTimeStamp*) {};
    (void)AudioDeviceCreateIOProcIDWithBlock(device, &proc, queue, block);  // expected-error {{no matching function}}
    (void)AudioDeviceCreateIOProcIDWithBlock(&proc, device, block, queue);  // expected-error {{no matching function}}
    (void)AudioObjectGetPropertyData(device, &address, nullptr, 0, &size, &text);  // expected-error {{no matching function}}
    (void)AudioObjectSetPropertyData(tap, &address, 0, nullptr, &description, sizeof description);  // expected-error {{no matching function}}
    (void)AudioHardwareCreateProcessTap(&tap, description);  // expected-error {{no matching function}}
    (void)AudioDeviceStart(proc, device);  // expected-error {{no matching function}}
}

void blockShapes(AudioObjectID device, dispatch_queue_t queue) {
    AudioDeviceIOProcID proc = nullptr;
    const AudioObjectPropertyAddress address{'prs#', kAudioObjectPropertyScopeGlobal, 0};
    // The input list is the second argument and const.
    (void)AudioDeviceCreateIOProcIDWithBlock(&proc, device, queue, ^(const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*) {});  // expected-error {{no matching function}}
    (void)AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &address, queue, ^{});  // expected-error {{no matching function}}
}

void ownership(CFStringRef text, NSDictionary* dictionary, dispatch_queue_t queue) {
    AudioObjectID device = 0;
    NSString* string = (NSString*)text;  // expected-error {{requires a bridged cast}}
    CFRelease(string);  // expected-error {{no matching function}}
    (void)AudioHardwareCreateAggregateDevice(dictionary, &device);  // expected-error {{no matching function}}
    dispatch_release(queue);  // expected-error {{unavailable}}
    CFRelease(nullptr);  // expected-error {{null passed to a callee that requires a non-null argument}}
    (void)string;
}

API_AVAILABLE(macos(14.2)) void types(CATapDescription* description) {
    int pid = 0;
    (void)AudioHardwareCreateProcessTap(description, &pid);  // expected-error {{no matching function}}
    (void)[[CATapDescription alloc] initMonoGlobalTapButExcludeProcesses:@[ @"com.example.app" ]];  // expected-error {{not compatible with array element type 'NSNumber *'}}
    [description setPrivateTap:YES];  // expected-error {{no visible @interface}}
    (void)[description muteBehavior];  // expected-error {{no visible @interface}}
    dispatch_queue_create("label", QOS_CLASS_USER_INTERACTIVE);  // expected-error {{no matching function}}
}

// The helper starts on macOS 11: a tap call or class outside a guard for its version would not
// exist there.
void availability(AudioObjectID tap) {
    AudioObjectID created = 0;
    (void)AudioHardwareCreateProcessTap(nil, &created);  // expected-error {{'AudioHardwareCreateProcessTap' is only available on macOS 14.2 or newer}}
    (void)AudioHardwareDestroyProcessTap(tap);  // expected-error {{'AudioHardwareDestroyProcessTap' is only available on macOS 14.2 or newer}}
    if (@available(macOS 14.0, *)) (void)AudioHardwareDestroyProcessTap(tap);  // expected-error {{only available on macOS 14.2 or newer}}
    (void)[[CATapDescription alloc] init];  // expected-error {{'CATapDescription' is only available on macOS 12.0 or newer}}
    const CATapMuteBehavior behavior = CATapUnmuted;  // expected-error {{'CATapMuteBehavior' is only available on macOS 13.0 or newer}} expected-error {{'CATapUnmuted' is only available on macOS 13.0 or newer}}
    (void)behavior;
    if (@available(macOS 14.2, *)) (void)AudioHardwareDestroyProcessTap(tap);
}
