#pragma once
#include <nlohmann/json.hpp>

namespace vesko {

// The probe result: "os", "supported", "permission". The permission is asked only when the
// version test passes; otherwise it is "unknown".
nlohmann::json probeResult();

// Writes the probe result line to stdout and exits 0, whatever happens.
[[noreturn]] void probe();

}  // namespace vesko
