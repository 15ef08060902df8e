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

bool pipeWireServerAnswers() {
    initPipeWire();
    pw_loop* loop = pw_loop_new(nullptr);
    if (!loop) return false;
    pw_context* context = pw_context_new(loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    bool answers = false;
    if (context) {
        if (pw_core* core = pw_context_connect(context, nullptr, 0)) {
            answers = true;
            pw_core_disconnect(core);
        }
        pw_context_destroy(context);
    }
    pw_loop_destroy(loop);
    return answers;
}

// The session tap and watch go on to use anyway: one connection instead of two before the first
// sample.
bool versionTestPasses() { return PipeWireSession::instance().connected(); }

}  // namespace vesko::platform
