#pragma once
// Text from other processes (bundle identifiers) is free bytes on some platforms. The program's
// string reads hand on valid UTF-8 only, as a Mac's string read does: every invalid sequence
// becomes U+FFFD, so one odd process can never make a JSON line unwritable.
#include <string>
#include <string_view>

namespace vesko::platform {

std::string toValidUtf8(std::string_view bytes);

}  // namespace vesko::platform
