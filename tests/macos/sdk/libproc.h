#pragma once
// libproc.h and sys/proc_info.h: a process's executable path.
#include <stdint.h>
#include <Availability.h>

// 4 * MAXPATHLEN, which is 1024 on macOS.
#define PROC_PIDPATHINFO_MAXSIZE (4 * 1024)

#ifdef __cplusplus
extern "C" {
#endif

// Apple writes the availability as __OSX_AVAILABLE_STARTING(__MAC_10_5, __IPHONE_2_0).
int proc_pidpath(int pid, void* buffer, uint32_t buffersize) API_AVAILABLE(macos(10.5), ios(2.0));

#ifdef __cplusplus
}
#endif
