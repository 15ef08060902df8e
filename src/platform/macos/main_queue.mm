// The main queue is libdispatch's, served by dispatch_main on the main thread.
#include <dispatch/dispatch.h>

#include "platform/queues.h"

namespace vesko::platform {

// libdispatch's main queue needs nothing made.
bool openMainQueue() { return true; }

void mainQueueAsync(Task task) {
    dispatch_async(dispatch_get_main_queue(), ^{
      task();
    });
}

void parkMainThread() { dispatch_main(); }

}  // namespace vesko::platform
