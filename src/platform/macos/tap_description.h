#pragma once
// Objective-C++ only. The seam's TapDescription on a Mac.
#import <Foundation/Foundation.h>

#include "platform/coreaudio/core_audio_operations.h"

namespace vesko::platform {

class TapDescription {
public:
    // A CATapDescription. Typed `id` because the class only exists from macOS 14.2, and the helper
    // must still start on older systems to say so; there it stays nil and no tap call is made.
    id object = nil;
};

}  // namespace vesko::platform
