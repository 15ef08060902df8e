// The utility queue on Linux: like a global concurrent queue, every task gets a low-priority
// worker thread of its own, never joined, taking no signals. Tasks may block for good (the stdin
// reader does).
#include <cerrno>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "platform/linux/signal_free_thread.h"
#include "platform/queues.h"

namespace vesko::platform {

bool utilityAsync(Task task) {
    try {
        startSignalFreeThread([task = std::move(task)] {
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
            task();
        }).detach();
    } catch (const std::system_error& e) {
        errno = e.code().value();
        return false;
    }
    return true;
}

}  // namespace vesko::platform
