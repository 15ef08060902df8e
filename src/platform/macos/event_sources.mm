// Timer sources on the main queue. Main thread, before parking.
//
// No signal sources: a dispatch signal source (kqueue EVFILT_SIGNAL) sees a signal only as it is
// delivered and needs its disposition set to ignore first, so one that arrives before the source
// exists is lost or takes its default action. The program blocks the termination signals from
// the first line of main instead and takes them with sigwait on a thread of its own, where a signal
// that came early is still pending.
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
