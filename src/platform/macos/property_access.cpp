// Property reads over Core Audio. Main thread, like every caller of the audio system.
#include <CoreAudio/AudioHardware.h>

#include <vector>

#include "platform/coreaudio/core_audio_operations.h"
#include "platform/macos/core_audio_layout.h"
#include "platform/macos/utf16_text.h"

namespace vesko::platform {

Status getPropertyDataSize(ObjectID object, const PropertyAddress& address, std::uint32_t* outSize) {
    const AudioObjectPropertyAddress where = macos::toCoreAudio(address);
    return AudioObjectGetPropertyDataSize(object, &where, 0, nullptr, outSize);
}

Status getPropertyData(ObjectID object, const PropertyAddress& address, std::uint32_t* ioSize, void* outData) {
    const AudioObjectPropertyAddress where = macos::toCoreAudio(address);
    return AudioObjectGetPropertyData(object, &where, 0, nullptr, ioSize, outData);
}

Status copyStringProperty(ObjectID object, const PropertyAddress& address, std::optional<std::string>* out) {
    const AudioObjectPropertyAddress where = macos::toCoreAudio(address);
    CFStringRef value = nullptr;
    UInt32 size = sizeof value;
    const OSStatus status = AudioObjectGetPropertyData(object, &where, 0, nullptr, &size, &value);
    if (status != 0) return status;
    if (value == nullptr) {
        *out = std::nullopt;
        return 0;
    }
    // The property hands over a reference the reader owns.
    std::vector<UniChar> units(static_cast<std::size_t>(CFStringGetLength(value)));
    CFStringGetCharacters(value, CFRangeMake(0, static_cast<CFIndex>(units.size())), units.data());
    CFRelease(value);
    *out = macos::utf8FromUtf16(units);
    return 0;
}

}  // namespace vesko::platform
