// The audio-capture permission, read (never requested) through TCC's private preflight call.
// Main thread, and only once the version test has passed.
#include <CoreFoundation/CoreFoundation.h>
#include <dlfcn.h>

#include "platform/macos/permission_answer.h"
#include "platform/system.h"

namespace vesko::platform {

namespace {

constexpr const char* kTccPath = "/System/Library/PrivateFrameworks/TCC.framework/Versions/A/TCC";

// The prototype is not published. Two pointer arguments; of the result only 0 (granted) and 1
// (denied) are told apart. Read as 32 bits: the low half of the result register holds the value
// whether the function returns 32 or 64 bits, and the high half is undefined after a 32-bit return.
using Preflight = int (*)(CFStringRef service, CFDictionaryRef _Nullable options);

}  // namespace

std::string audioCapturePermission() {
    // The handle is never closed: the process ends soon after.
    void* tcc = dlopen(kTccPath, RTLD_NOW);
    if (tcc == nullptr) return "unknown";
    const auto preflight = reinterpret_cast<Preflight>(dlsym(tcc, "TCCAccessPreflight"));
    if (preflight == nullptr) return "unknown";
    CFStringRef service = CFStringCreateWithCString(kCFAllocatorDefault, "kTCCServiceAudioCapture", kCFStringEncodingUTF8);
    if (service == nullptr) return "unknown";
    const int result = preflight(service, nullptr);
    CFRelease(service);
    return macos::permissionFromPreflight(result);
}

}  // namespace vesko::platform
