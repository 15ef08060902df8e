#pragma once
// Objective-C++ only. The program's UTF-8 text to and from Foundation strings.
#import <Foundation/Foundation.h>

#include <string>

NS_ASSUME_NONNULL_BEGIN

namespace vesko::platform::macos {

// Never nil: text that is not UTF-8 becomes the empty string (a nil value would throw inside
// a dictionary literal).
NSString* toNSString(const std::string& text);
// The empty string for nil.
std::string fromNSString(NSString* _Nullable text);

}  // namespace vesko::platform::macos

NS_ASSUME_NONNULL_END
