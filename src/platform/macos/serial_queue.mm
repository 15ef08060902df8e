#include "platform/macos/serial_queue.h"

#include <cerrno>

namespace vesko::platform {

SerialQueue::SerialQueue(const char* label)
    : queue_(dispatch_queue_create(
          label, dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL, QOS_CLASS_USER_INTERACTIVE, 0))) {}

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

}  // namespace vesko::platform
