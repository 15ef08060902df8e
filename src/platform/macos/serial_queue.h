#pragma once
// Objective-C++ only: there dispatch objects are Objective-C objects that ARC retains and releases.
#include <dispatch/dispatch.h>

#include "platform/queues.h"

namespace vesko::platform {

// A serial dispatch queue at user-interactive priority. Core Audio runs IO blocks on it.
class SerialQueue {
public:
    explicit SerialQueue(const char* label);
    dispatch_queue_t queue() const { return queue_; }

private:
    dispatch_queue_t queue_;
};

}  // namespace vesko::platform
