#pragma once
// The Linux serial queue: one thread of its own that runs tasks in order.
//
// Besides ordinary tasks it has a doorbell for real-time producers (the PipeWire data thread):
// ringing it takes no lock and never blocks, and the doorbell's handler then runs on the queue.
// Rings that arrive before the handler has run coalesce.
#include <atomic>
#include <deque>
#include <mutex>
#include <semaphore.h>
#include <string>
#include <thread>

#include "platform/queues.h"

namespace vesko::platform {

class SerialQueue {
public:
    explicit SerialQueue(const char* label);
    // Runs no further task. Joins the thread, or lets it finish alone when called on it.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Any thread.
    void async(Task task);

    // Set once, before the first ring. The handler runs on this queue.
    void setDoorbell(Task handler);
    // Any thread, including real-time ones: lock-free, async-signal-safe.
    void ringDoorbell();

    const std::string& label() const { return label_; }

private:
    void run();

    std::string label_;
    sem_t wake_;
    std::mutex mutex_;
    std::deque<Task> tasks_;  // guarded by mutex_
    std::atomic<bool> doorbellRung_{false};
    std::atomic<Task*> doorbell_{nullptr};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace vesko::platform
