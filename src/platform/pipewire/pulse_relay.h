#pragma once
// PipeWire thread. Whether a client is a connection pipewire-pulse made for one of its PulseAudio
// applications: it says so itself (client.api), and the server's record of who connected
// (pipewire.sec.pid) names a process running PipeWire's own daemon executable, as pipewire-pulse
// does. Saying so is not enough: any client can set client.api. Reads /proc, never blocks.
#include "platform/pipewire/graph_cache.h"

namespace vesko::platform {

bool isPulseRelayConnection(const Properties& props);

}  // namespace vesko::platform
