// Which processes run this program, on macOS: each process's executable path as the kernel keeps
// it, and the bundle identifier of the Info.plist embedded in our own executable. Main thread, like
// every caller of system.h.
#include <CoreFoundation/CoreFoundation.h>
#include <libproc.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/macos/utf16_text.h"
#include "platform/system.h"

namespace vesko::platform {

namespace {

// The executable's path, empty when it cannot be read (the process is gone, or not ours to see).
std::string executablePath(int pid) {
    char path[PROC_PIDPATHINFO_MAXSIZE];
    const int length = proc_pidpath(pid, path, sizeof path);
    if (length <= 0) return {};
    return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace

bool runsThisExecutable(std::int32_t pid) {
    if (pid <= 0) return false;
    // Our own executable cannot change while we run.
    static const std::string own = executablePath(getpid());
    if (own.empty()) return false;
    return executablePath(pid) == own;
}

std::string thisProgramBundle() {
    static const std::string bundle = [] {
        CFBundleRef main = CFBundleGetMainBundle();
        if (main == nullptr) return std::string();
        CFStringRef identifier = CFBundleGetIdentifier(main);  // owned by the bundle
        if (identifier == nullptr) return std::string();
        std::vector<UniChar> units(static_cast<std::size_t>(CFStringGetLength(identifier)));
        CFStringGetCharacters(identifier, CFRangeMake(0, static_cast<CFIndex>(units.size())), units.data());
        return macos::utf8FromUtf16(units);
    }();
    return bundle;
}

}  // namespace vesko::platform
