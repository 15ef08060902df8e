// Property listeners, run by Core Audio on the main queue. Main thread.
#include <CoreAudio/AudioHardware.h>

#include "platform/coreaudio/core_audio_operations.h"
#include "platform/macos/core_audio_layout.h"

namespace vesko::platform {

Status addPropertyListener(ObjectID object, const PropertyAddress& address, Task listener) {
    const AudioObjectPropertyAddress where = macos::toCoreAudio(address);
    return AudioObjectAddPropertyListenerBlock(object, &where, dispatch_get_main_queue(),
                                               ^(UInt32, const AudioObjectPropertyAddress*) {
                                                 listener();
                                               });
}

}  // namespace vesko::platform
