// The audio-capture permission on Linux: the access the PipeWire server gives this client.
//
// What tap and watch need is to see every object (read) and to call the factories and methods
// (execute: make the capture's nodes and links, bind clients and nodes for their properties);
// write (changing other clients' objects) they do without. That is what a Flatpak client gets
// under WirePlumber's default rules ("rx"), and both then work, on PipeWire 0.3 and 1.x alike.
//
// "granted": the server accepts the connection and, after one round trip, this client's default
// permissions allow reading and executing. "denied": the server refuses the client for lack of
// permission (EACCES or EPERM, on connect or as an error on the connection; a client that may
// read but not execute is refused its own permissions list), or it answers with default
// permissions that lack either. "unknown": anything else (no server, a lost connection, no answer
// in time: a client given no read permission on the core is answered nothing at all, like a
// restricted client still waiting for its permissions). Main thread; blocks for at most a few
// seconds.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include <pipewire/pipewire.h>

#include "platform/pipewire/pipewire_connection.h"
#include "platform/system.h"

namespace vesko::platform {

namespace {

constexpr std::uint32_t kCaptureAccess = PW_PERM_R | PW_PERM_X;
constexpr int kAnswerTimeoutMs = 3000;

bool isPermissionError(int res) { return res == -EACCES || res == -EPERM; }

struct Query {
    bool finished = false;
    int syncSeq = -1;
    bool refused = false;
    bool answered = false;
    std::optional<std::uint32_t> defaultPermissions;
};

void onDone(void* data, std::uint32_t id, int seq) {
    auto* q = static_cast<Query*>(data);
    if (id == PW_ID_CORE && seq == q->syncSeq) {
        q->answered = true;
        q->finished = true;
    }
}

void onError(void* data, std::uint32_t, int, int res, const char*) {
    auto* q = static_cast<Query*>(data);
    if (isPermissionError(res)) q->refused = true;
    q->finished = true;
}

void onPermissions(void* data, std::uint32_t, std::uint32_t count, const pw_permission* permissions) {
    auto* q = static_cast<Query*>(data);
    for (std::uint32_t i = 0; i < count; ++i)
        if (permissions[i].id == PW_ID_ANY) q->defaultPermissions = permissions[i].permissions;
}

// Turns the loop by hand until the query is finished or the time is up. No timer and no quit
// request: both need descriptors of their own (PipeWire 1.x's quit makes an eventfd), and one that
// cannot be made would leave the wait without an end.
void waitForAnswer(pw_loop* loop, const Query& query) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    pw_loop_enter(loop);
    while (!query.finished) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const int res = pw_loop_iterate(loop, static_cast<int>(left.count()) + 1);
        if (res < 0 && res != -EINTR) break;
    }
    pw_loop_leave(loop);
}

enum class Access { granted, denied, unknown };

Access askServer(pw_loop* loop) {
    pw_context* context = pw_context_new(loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (!context) return Access::unknown;
    Access answer = Access::unknown;
    errno = 0;
    if (pw_core* core = pw_context_connect(context, nullptr, 0)) {
        Query query;
        spa_hook coreHook{}, clientHook{};
        pw_core_events coreEvents{};
        coreEvents.version = PW_VERSION_CORE_EVENTS;
        coreEvents.done = onDone;
        coreEvents.error = onError;
        pw_core_add_listener(core, &coreHook, &coreEvents, &query);
        pw_client* self = pw_core_get_client(core);
        pw_client_events clientEvents{};
        clientEvents.version = PW_VERSION_CLIENT_EVENTS;
        clientEvents.permissions = onPermissions;
        pw_client_add_listener(self, &clientHook, &clientEvents, &query);
        pw_client_get_permissions(self, 0, UINT32_MAX);
        query.syncSeq = pw_core_sync(core, PW_ID_CORE, 0);

        waitForAnswer(loop, query);

        if (query.refused)
            answer = Access::denied;
        else if (query.answered && query.defaultPermissions)
            answer = (*query.defaultPermissions & kCaptureAccess) == kCaptureAccess ? Access::granted : Access::denied;
        spa_hook_remove(&clientHook);
        spa_hook_remove(&coreHook);
        pw_core_disconnect(core);
    } else if (errno == EACCES || errno == EPERM) {
        answer = Access::denied;
    }
    pw_context_destroy(context);
    return answer;
}

Access askServerOnce() {
    initPipeWire();
    pw_loop* loop = pw_loop_new(nullptr);
    if (!loop) return Access::unknown;
    const Access answer = askServer(loop);
    pw_loop_destroy(loop);
    return answer;
}

}  // namespace

std::string audioCapturePermission() {
    switch (askServerOnce()) {
    case Access::granted: return "granted";
    case Access::denied: return "denied";
    case Access::unknown: break;
    }
    return "unknown";
}

// Asked on a connection of its own beside the session's; a few milliseconds before `started`.
std::optional<SetupFailure> accessFailure() {
    if (askServerOnce() == Access::denied) return SetupFailure{"permission denied", -EACCES};
    return std::nullopt;
}

}  // namespace vesko::platform
