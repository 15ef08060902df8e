#pragma once
// The private PipeWire + WirePlumber of a test run (scripts/private-pipewire.sh): own runtime,
// config and state directories in a temporary directory, no D-Bus, a null stereo sink
// ("test-sink") and a fake microphone ("test-mic"). Starting it points this process's environment
// at it, so in-process clients and every child started afterwards use it and nothing else.
#include <string>

namespace vesko::testing {

class PrivateServer {
public:
    // Starts both daemons and waits until the graph is ready; throws on failure. `access`, when
    // given, is the script's third argument: "flatpak" treats every client as a Flatpak
    // application under the session manager's own rules, "flatpak=PERMS" under a rule giving PERMS.
    void start(const std::string& access = "");
    // Stops both by process id. Clients see the server go away.
    void stop();
    // Stops, then removes the directory.
    void tearDown();
    const std::string& directory() const { return directory_; }
    // The PipeWire daemon's process id, as its start wrote it; -1 when it does not run.
    int serverPid() const;

private:
    std::string directory_;
};

// The process-wide server of the test executable, started before the first test.
PrivateServer& privateServer();

// The absolute path of an executable found on PATH.
std::string which(const std::string& name);

// A positive whole number from the environment variable `name`, else `otherwise`: how often or
// how long a check runs where a run may ask for less (VESKO_LIMIT_ROUNDS, VESKO_QUANTUM_SECONDS).
int positiveFromEnvironment(const char* name, int otherwise);

}  // namespace vesko::testing
