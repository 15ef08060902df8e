#include "platform/pipewire/pipewire_connection.h"

#include <cstdlib>
#include <pipewire/pipewire.h>

#include "platform/pipewire/pipewire_session.h"
#include "platform/system.h"

namespace vesko::platform {

void initPipeWire() {
    static const bool done = [] {
        // pw_init takes its log level from PIPEWIRE_DEBUG and logs to stderr at once; stderr
        // carries only event lines, and the helper answers to no environment variable.
        setenv("PIPEWIRE_DEBUG", "0", 1);
        pw_init(nullptr, nullptr);
        pw_log_set_level(SPA_LOG_LEVEL_NONE);
        return true;
    }();
    (void)done;
}

// The session tap and watch go on to use anyway: one connection instead of two before the first
// sample.
bool versionTestPasses() { return PipeWireSession::instance().connected(); }

std::optional<SetupFailure> audioSystemFailure() { return PipeWireSession::instance().setupFailure(); }

}  // namespace vesko::platform
