// The utility queue on Linux: like a global concurrent queue, every task gets a low-priority
// worker thread of its own, never joined, taking no signals. Tasks may block for good (the stdin
// reader does).
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "platform/linux/signal_free_thread.h"
#include "platform/queues.h"

namespace vesko::platform {

void utilityAsync(Task task) {
    startSignalFreeThread([task = std::move(task)] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
        task();
    }).detach();
}

}  // namespace vesko::platform
