#include "platform/macos/serial_queue.h"

#include <cerrno>

namespace vesko::platform {

SerialQueue::SerialQueue(const char* label)
    : queue_(dispatch_queue_create(
          label, dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL, QOS_CLASS_USER_INTERACTIVE, 0))) {}

SerialQueue::~SerialQueue() {
    if (doorbell_ != nil) dispatch_source_cancel(doorbell_);
}

void SerialQueue::setDoorbell(Task handler) {
    if (doorbell_ != nil) return;
    dispatch_source_t source = dispatch_source_create(DISPATCH_SOURCE_TYPE_DATA_OR, 0, 0, queue_);
    if (source == nil) return;
    // On the queue, after one or more merges.
    dispatch_source_set_event_handler(source, ^{
      handler();
    });
    dispatch_resume(source);
    doorbell_ = source;
}

void SerialQueue::ringDoorbell() noexcept {
    if (doorbell_ != nil) dispatch_source_merge_data(doorbell_, 1);
}

std::shared_ptr<SerialQueue> makeSerialQueue(const char* label) {
    auto queue = std::make_shared<SerialQueue>(label);
    if (queue->queue() == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    return queue;
}

void serialAsync(SerialQueue& queue, Task task) {
    dispatch_async(queue.queue(), ^{
      task();
    });
}

void setDoorbell(SerialQueue& queue, Task handler) { queue.setDoorbell(std::move(handler)); }

void ringDoorbell(SerialQueue& queue) noexcept { queue.ringDoorbell(); }

}  // namespace vesko::platform
