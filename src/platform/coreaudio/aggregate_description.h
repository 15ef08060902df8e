#pragma once
#include <string>

#include "platform/coreaudio/core_audio_operations.h"

namespace vesko {

// The name of both the process tap and its aggregate device.
inline constexpr const char* kTapName = "VESKO meeting recording";
// The product's reverse-DNS prefix of every aggregate device uid; a fresh UUID follows directly.
inline constexpr const char* kAggregateUIDPrefix = "com.vesko.audio.";

// The private aggregate device around one process tap: exactly seven entries, its sub-tap's uid
// being the tap description's UUID.
platform::AggregateDeviceDescription aggregateDeviceDescription(const std::string& tapUUID,
                                                                const std::string& aggregateUUID);

}  // namespace vesko
