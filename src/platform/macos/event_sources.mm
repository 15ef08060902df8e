// Signal sources on a global queue (so an end request is seen while the main thread is busy) and
// timer sources on the main queue. Main thread, before parking.
#include <dispatch/dispatch.h>

#include <cstdint>
#include <utility>

#include "platform/queues.h"

namespace vesko::platform {

namespace {

class DispatchSource final : public EventSource {
public:
    explicit DispatchSource(dispatch_source_t source) : source_(source) {}
    ~DispatchSource() override { dispatch_source_cancel(source_); }

private:
    dispatch_source_t source_;
};

// Sets the handler, resumes the source (it starts suspended) and wraps it. `handler` is taken by
// value: a block captures a reference variable by reference.
std::shared_ptr<EventSource> start(dispatch_source_t _Nullable source, Task handler) {
    if (source == nil) return std::make_shared<EventSource>();
    dispatch_source_set_event_handler(source, ^{
      handler();
    });
    dispatch_resume(source);
    return std::make_shared<DispatchSource>(source);
}

}  // namespace

std::shared_ptr<EventSource> makeSignalSource(int signo, Task handler) {
    // The source sees the signal although the caller has set it to SIG_IGN; arrivals before the
    // handler runs coalesce. Its handler runs off the main thread, however busy that is.
    dispatch_source_t source = dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<uintptr_t>(signo), 0,
                                                      dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0));
    return start(source, std::move(handler));
}

std::shared_ptr<EventSource> makeRepeatingTimer(std::chrono::nanoseconds interval, Task handler) {
    dispatch_source_t source = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
    if (source != nil) {
        // First tick now, then every interval, no leeway.
        dispatch_source_set_timer(source, dispatch_time(DISPATCH_TIME_NOW, 0), static_cast<uint64_t>(interval.count()),
                                  0);
    }
    return start(source, std::move(handler));
}

}  // namespace vesko::platform
