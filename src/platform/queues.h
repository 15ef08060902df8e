#pragma once
// The program's event queues, in its own terms (libdispatch's roles).
//
// Thread contract:
//  - main queue: serviced only by the main thread once it has called parkMainThread(). Tasks
//    submitted from any thread run there one at a time, in submission order. Timer ticks and the
//    process-list listener run here.
//  - serial queues: one task at a time, in order, off the main thread, at user-interactive
//    priority. A capture's frames are delivered on one.
//  - utility queue: off the main thread at low priority; for work that blocks (the stdin reader).
//  - a serial queue's doorbell: rung from any thread, real-time ones included, to run its handler
//    on the queue; rings that come before the handler runs coalesce into one run.
//  Nothing here blocks the caller except parkMainThread, which never returns.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace vesko::platform {

using Task = std::function<void()>;

// Main thread, at start-up, before anything is posted. Makes what the main queue needs (on Linux
// its eventfd). False, with errno set, when it cannot.
bool openMainQueue();

// Any thread. Runs `task` on the main thread after the tasks already queued there.
void mainQueueAsync(Task task);

// Main thread only, as its last call: serves the main queue for the rest of the process.
[[noreturn]] void parkMainThread();

// A serial queue. Defined by each platform; the audio system may hand it to the OS.
class SerialQueue;
// Main thread. `label` names the queue (and its thread, where the platform can). Nothing, with
// errno set, when the queue's thread cannot be created.
std::shared_ptr<SerialQueue> makeSerialQueue(const char* label);
// Any thread. Runs `task` on `queue` after the tasks already queued there.
void serialAsync(SerialQueue& queue, Task task);

// Main thread, once per queue, before its first ring. From then on each ring runs `handler` on
// `queue`; the queue keeps the handler for as long as it lives.
void setDoorbell(SerialQueue& queue, Task handler);
// Any thread, real-time ones included: never blocks, allocates or locks.
void ringDoorbell(SerialQueue& queue) noexcept;

// Any thread, real-time ones included. Monotonic nanoseconds: the clock captured cycles are placed
// on (CLOCK_MONOTONIC on Linux, the host clock on a Mac).
std::int64_t monotonicNsec() noexcept;

// Any thread. Runs `task` off the main thread at utility priority; it may block for good. False,
// with errno set, when no thread could be had for it (the task then never runs).
bool utilityAsync(Task task);

// A live event source. Dropping the last reference cancels it; the program keeps its sources
// alive until exit.
class EventSource {
public:
    virtual ~EventSource() = default;
};

// Main thread, before parking. Runs `handler` on the main queue at once (as soon as the main queue
// is served) and then every `interval`, with no leeway.
std::shared_ptr<EventSource> makeRepeatingTimer(std::chrono::nanoseconds interval, Task handler);

}  // namespace vesko::platform
