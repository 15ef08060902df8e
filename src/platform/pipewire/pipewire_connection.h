#pragma once
// Setting up libpipewire. Main thread. PipeWire's own log output is silenced: stderr belongs to the
// event lines.

namespace vesko::platform {

// Sets up libpipewire once per process and silences its logging.
void initPipeWire();

}  // namespace vesko::platform
