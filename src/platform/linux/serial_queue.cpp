#include "platform/linux/serial_queue.h"

#include <pthread.h>

namespace vesko::platform {

SerialQueue::SerialQueue(const char* label) : label_(label ? label : "") {
    sem_init(&wake_, 0, 0);
    thread_ = std::thread([this] { run(); });
    // Thread names are at most 15 bytes; a longer label is cut.
    pthread_setname_np(thread_.native_handle(), label_.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
    stopping_.store(true);
    sem_post(&wake_);
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
        sem_destroy(&wake_);
    }
    delete doorbell_.load();
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    sem_post(&wake_);
}

void SerialQueue::setDoorbell(Task handler) { delete doorbell_.exchange(new Task(std::move(handler))); }

void SerialQueue::ringDoorbell() {
    if (!doorbellRung_.exchange(true, std::memory_order_acq_rel)) sem_post(&wake_);
}

void SerialQueue::run() {
    for (;;) {
        while (sem_wait(&wake_) != 0) {
        }
        if (stopping_.load()) return;
        if (doorbellRung_.exchange(false, std::memory_order_acq_rel)) {
            if (Task* handler = doorbell_.load(std::memory_order_acquire)) (*handler)();
        }
        Task task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (tasks_.empty()) continue;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

std::shared_ptr<SerialQueue> makeSerialQueue(const char* label) { return std::make_shared<SerialQueue>(label); }

void serialAsync(SerialQueue& queue, Task task) { queue.async(std::move(task)); }

}  // namespace vesko::platform
