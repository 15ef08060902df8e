#import <Foundation/Foundation.h>

#include "platform/macos/foundation_text.h"
#include "platform/coreaudio/core_audio_operations.h"

namespace vesko::platform {

// NSUUID's text form is already the upper-case 8-4-4-4-12 one.
std::string newUUID() { return macos::fromNSString([NSUUID UUID].UUIDString); }

}  // namespace vesko::platform
