// Where the HAL delivers property notifications. Main thread, before the first listener is added.
#include <CoreAudio/AudioHardware.h>

#include "platform/coreaudio/core_audio_operations.h"
#include "platform/macos/core_audio_layout.h"

namespace vesko::platform {

Status useOwnNotificationThread() {
    // By default the HAL delivers notifications through the main thread's CFRunLoop, which never
    // runs here: the main thread parks in dispatch_main. A null run loop makes the HAL run a thread
    // of its own for them; listener blocks still go to the queue they were added with.
    const AudioObjectPropertyAddress address =
        macos::toCoreAudio(PropertyAddress{kAudioHardwarePropertyRunLoop, kScopeGlobal, kElementMain});
    CFRunLoopRef none = nullptr;
    return AudioObjectSetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, sizeof none, &none);
}

}  // namespace vesko::platform
