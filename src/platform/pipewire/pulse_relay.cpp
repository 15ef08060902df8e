#include "platform/pipewire/pulse_relay.h"

#include <limits.h>
#include <string>
#include <unistd.h>

namespace vesko::platform {

bool isPulseRelayConnection(const Properties& props) {
    if (property(props, "client.api") != "pipewire-pulse") return false;
    const std::optional<std::int32_t> pid = parseProcessId(property(props, "pipewire.sec.pid"));
    if (!pid) return false;
    char target[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(*pid) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return false;
    std::string_view path(target, static_cast<std::size_t>(length));
    // An executable replaced on disk since it started (an upgrade) reads "<path> (deleted)".
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
    const std::string_view name = path.substr(path.rfind('/') + 1);
    // pipewire-pulse is the daemon under another name: a link to it on most systems.
    return name == "pipewire" || name == "pipewire-pulse";
}

}  // namespace vesko::platform
