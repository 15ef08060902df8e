#include "platform/linux/serial_queue.h"

#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <semaphore.h>
#include <string>
#include <thread>
#include <ctime>

#include "platform/linux/signal_free_thread.h"

namespace vesko::platform {

struct SerialQueue::State {
    State() { sem_init(&wake, 0, 0); }
    ~State() { sem_destroy(&wake); }

    // One post per task, per ring that found the doorbell quiet, and one to stop.
    sem_t wake;
    std::mutex mutex;
    std::deque<Task> tasks;  // guarded by mutex
    std::atomic<bool> doorbellRung{false};
    Task doorbell;  // written before the first ring, read on the queue after it
    std::atomic<bool> stopping{false};
    std::thread thread;  // joined by the queue object, or detached when it dies on the thread
};

SerialQueue::SerialQueue(const char* label) : state_(std::make_shared<State>()) {
    // The thread holds the state too, so it can finish a task that destroyed the queue object.
    state_->thread = startSignalFreeThread([state = state_] { serve(state); });
    // Thread names are at most 15 bytes; a longer label is cut.
    pthread_setname_np(state_->thread.native_handle(), std::string(label ? label : "").substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
    state_->stopping.store(true);
    sem_post(&state_->wake);
    if (state_->thread.get_id() == std::this_thread::get_id())
        state_->thread.detach();
    else
        state_->thread.join();
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    sem_post(&state_->wake);
}

void SerialQueue::setDoorbell(Task handler) { state_->doorbell = std::move(handler); }

void SerialQueue::ringDoorbell() noexcept {
    if (!state_->doorbellRung.exchange(true, std::memory_order_acq_rel)) sem_post(&state_->wake);
}

void SerialQueue::serve(const std::shared_ptr<State>& state) {
    // User-interactive priority, as far as the process may raise it (a raise needs privilege or an
    // RLIMIT_NICE allowance; without them the thread stays at the default).
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -11);
    for (;;) {
        while (sem_wait(&state->wake) != 0) {
        }
        if (state->stopping.load()) return;
        if (state->doorbellRung.exchange(false, std::memory_order_acq_rel) && state->doorbell) {
            state->doorbell();
            if (state->stopping.load()) return;  // the queue was dropped while the handler ran
        }
        Task task;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->tasks.empty()) continue;
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
        }
        task();
    }
}

std::shared_ptr<SerialQueue> makeSerialQueue(const char* label) {
    try {
        return std::make_shared<SerialQueue>(label);
    } catch (const std::system_error& e) {
        errno = e.code().value();
        return nullptr;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

void serialAsync(SerialQueue& queue, Task task) { queue.async(std::move(task)); }

void setDoorbell(SerialQueue& queue, Task handler) { queue.setDoorbell(std::move(handler)); }

void ringDoorbell(SerialQueue& queue) noexcept { queue.ringDoorbell(); }

std::int64_t monotonicNsec() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace vesko::platform
