#pragma once
// Which audio processes a command leaves out. Main thread only.
#include <span>
#include <string>

#include "platform/audio_backend.h"

namespace vesko {

// True for this program itself, its parent, and any process whose non-empty bundle identifier
// starts with one of `prefixes` (case-sensitive). "This program" is every process running it: this
// one, any other running the same executable file, and any with this program's own bundle
// identifier where it has one (platform/system.h).
bool isExcluded(const platform::AudioProcess& process, std::span<const std::string> prefixes);

}  // namespace vesko
