#pragma once
// What the program needs to know about the running system.
//
// Thread contract: main thread only. Each call may take a moment (the Linux version test opens a
// connection to the audio server), none blocks for long.
#include <cstdint>
#include <optional>
#include <string>

namespace vesko::platform {

struct SystemVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
};

// The running system's version: macOS's on a Mac, the kernel's on Linux.
SystemVersion runningSystemVersion();

// True when process capture can work here: macOS 14.2.0 or later on a Mac; on Linux, a PipeWire
// server answers a connection. The one test behind both the tap/watch gate and probe.
bool versionTestPasses();

// Why versionTestPasses() is false on a system that could capture: the step that could not be
// done (no thread, descriptor or memory for it; an audio server that accepted the connection but
// never answered) and its status, in the platform's own terms. Nothing when the system itself is
// not supported (or the test passed).
struct SetupFailure {
    std::string message;
    std::int32_t status = 0;
};
std::optional<SetupFailure> audioSystemFailure();

// The audio-capture permission as one of "granted", "denied", "unknown". Only asked when
// versionTestPasses() is true.
std::string audioCapturePermission();

// Why tap and watch cannot work on an audio system that answers: it lets this program see or do
// less than they need, so a capture would be silent and a watch empty whatever plays or records.
// On Linux, the PipeWire server refuses the client or gives it less than read and execute on every
// object ("permission denied", -EACCES): a Flatpak sandbox under a session manager's rules
// that give less than WirePlumber's default "rx". Nothing on macOS, where a denied permission is
// not an error (the stream is zeros), nor where the permission could not be read. Only asked when
// versionTestPasses() is true.
std::optional<SetupFailure> accessFailure();

// Whether process `pid` runs this program's own executable file, as the kernel records it: on
// Linux /proc/<pid>/exe against /proc/self/exe, compared by device and inode; on macOS
// proc_pidpath of both. False for a pid that is not positive, a process that is gone, or one whose
// executable cannot be read (another user's). One cheap system call per question.
bool runsThisExecutable(std::int32_t pid);

// This program's own bundle identifier: on macOS the CFBundleIdentifier of the Info.plist embedded
// in the executable. Empty where it has none (always on Linux).
std::string thisProgramBundle();

}  // namespace vesko::platform
