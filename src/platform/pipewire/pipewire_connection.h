#pragma once
// A short-lived connection to the PipeWire server, for the questions asked before any capture.
// Main thread. PipeWire's own log output is silenced: stderr belongs to the event lines.

namespace vesko::platform {

// Sets up libpipewire once per process and silences its logging.
void initPipeWire();

// True when a PipeWire server accepts a connection.
bool pipeWireServerAnswers();

}  // namespace vesko::platform
