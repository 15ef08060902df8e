#pragma once
// The audio processes the system lists, and the rule that leaves some of them out. Main thread
// only; nothing is cached: the catalogue is read afresh on every call.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_system.h"

namespace vesko {

struct AudioProcess {
    platform::ObjectID object = platform::kUnknownObject;
    std::int32_t pid = -1;  // -1 when unreadable
    std::string bundle;     // empty when unreadable
};

// One record per process object in the system's list, in list order. A failed pid or bundle read
// gives -1 or the empty text; a record is never dropped.
std::vector<AudioProcess> audioProcesses();

// True for this program itself, its parent, and any process whose non-empty bundle identifier
// starts with one of `prefixes` (case-sensitive).
bool isExcluded(const AudioProcess& process, std::span<const std::string> prefixes);

}  // namespace vesko
