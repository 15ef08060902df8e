#pragma once
// The Linux serial queue: one thread of its own that runs tasks in order.
//
// Besides ordinary tasks it has a doorbell for real-time producers (the PipeWire data thread):
// ringing it takes no lock and never blocks, and the doorbell's handler then runs on the queue.
// Rings that arrive before the handler has run coalesce.
#include <memory>

#include "platform/queues.h"

namespace vesko::platform {

class SerialQueue {
public:
    explicit SerialQueue(const char* label);
    // Runs no further task. Joins the thread; when the last owner lets go from a task on the queue
    // itself, the thread finishes that task alone and then ends.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Any thread.
    void async(Task task);

    // Once, before the first ring. The handler runs on this queue.
    void setDoorbell(Task handler);
    // Any thread, including real-time ones: lock-free, async-signal-safe.
    void ringDoorbell() noexcept;

private:
    // Shared by the queue object and its thread, so the thread never outlives what it reads.
    struct State;
    // The queue's thread: runs rings and tasks until the queue object stops it.
    static void serve(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace vesko::platform
