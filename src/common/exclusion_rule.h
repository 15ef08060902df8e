#pragma once
// Which audio processes a command leaves out. Main thread only.
#include <span>
#include <string>

#include "platform/audio_backend.h"

namespace vesko {

// True for this program itself, its parent, and any process whose non-empty bundle identifier
// starts with one of `prefixes` (case-sensitive).
bool isExcluded(const platform::AudioProcess& process, std::span<const std::string> prefixes);

}  // namespace vesko
