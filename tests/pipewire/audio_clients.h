#pragma once
// Real PipeWire clients for the tests: pw-play and pw-record, started against the private server.
#include <memory>
#include <string>
#include <vector>

#include "process/child_process.h"

namespace vesko::testing {

// pw-play of `wav` to the default sink; `properties` is the body of an SPA JSON object put on
// its stream (for instance: application.id = "org.example.a").
std::unique_ptr<ChildProcess> startPlayer(const std::string& wav, const std::string& properties = "");

// pw-record of the fake microphone, discarding what it records.
std::unique_ptr<ChildProcess> startMicrophoneRecorder(const std::string& properties = "");

// pw-record of the sink's monitor (what the speakers would play): raw mono float32 on stdout.
std::unique_ptr<ChildProcess> startSinkRecorder(const std::string& properties = "");

// What `pw-link` prints with `option` ("-l": links, "-i": input ports) for the private server.
std::string pwLink(const std::string& option);

// The audio output ports linked into the test sink's left input: one per playing stream.
int streamsIntoSink();

// A fresh directory for a test's files, removed with the server's.
std::string scratchDirectory();

}  // namespace vesko::testing
