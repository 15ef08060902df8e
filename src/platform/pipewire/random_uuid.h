#pragma once
#include <string>

namespace vesko::platform {

// A fresh random UUID from libuuid, in its 36-character upper-case text form.
std::string randomUuidText();

}  // namespace vesko::platform
