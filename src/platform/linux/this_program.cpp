// Which processes run this program, on Linux: the kernel's link to each process's executable.
// Main thread, like every caller of system.h.
#include <string>
#include <sys/stat.h>

#include "platform/system.h"

namespace vesko::platform {

namespace {

struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// stat() follows the /proc link to the file itself, even one deleted or replaced since it started.
FileIdentity identityOf(const std::string& link) {
    struct stat status {};
    if (::stat(link.c_str(), &status) != 0) return {};
    return {true, status.st_dev, status.st_ino};
}

}  // namespace

bool runsThisExecutable(std::int32_t pid) {
    if (pid <= 0) return false;
    // Our own executable cannot change while we run.
    static const FileIdentity own = identityOf("/proc/self/exe");
    if (!own.known) return false;
    const FileIdentity other = identityOf("/proc/" + std::to_string(pid) + "/exe");
    return other.known && other.device == own.device && other.inode == own.inode;
}

std::string thisProgramBundle() { return {}; }

}  // namespace vesko::platform
