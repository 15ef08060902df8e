// Blocking work (the stdin reader) goes to the global utility-priority queue: a worker thread of
// its own for as long as the task blocks.
#include <dispatch/dispatch.h>

#include "platform/queues.h"

namespace vesko::platform {

// libdispatch cannot refuse a task: it runs when the pool has a thread for it.
bool utilityAsync(Task task) {
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_UTILITY, 0), ^{
      task();
    });
    return true;
}

}  // namespace vesko::platform
