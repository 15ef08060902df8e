#pragma once
// Objective-C++ only: there dispatch objects are Objective-C objects that ARC retains and releases.
#include <dispatch/dispatch.h>

#include "platform/queues.h"

namespace vesko::platform {

// A serial dispatch queue at user-interactive priority. Its doorbell is a data-or source on the
// queue: dispatch_source_merge_data is safe from a real-time thread, and merges coalesce.
class SerialQueue {
public:
    explicit SerialQueue(const char* _Nullable label);
    ~SerialQueue();
    dispatch_queue_t _Nonnull queue() const { return queue_; }

    // Main thread, once.
    void setDoorbell(Task handler);
    // Any thread.
    void ringDoorbell() noexcept;

private:
    dispatch_queue_t _Nonnull queue_;
    dispatch_source_t _Nullable doorbell_ = nil;
};

}  // namespace vesko::platform
