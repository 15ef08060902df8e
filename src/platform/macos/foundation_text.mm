#include "platform/macos/foundation_text.h"

namespace vesko::platform::macos {

NSString* toNSString(const std::string& text) {
    NSString* value = [[NSString alloc] initWithBytes:text.data() length:text.size() encoding:NSUTF8StringEncoding];
    return value != nil ? value : @"";
}

std::string fromNSString(NSString* _Nullable text) {
    const char* bytes = text.UTF8String;
    return bytes != nullptr ? std::string(bytes) : std::string();
}

}  // namespace vesko::platform::macos
