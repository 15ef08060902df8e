#include "capture/capture_start.h"

#include <cerrno>
#include <new>
#include <system_error>

#include "capture/capture_delivery.h"
#include "platform/cycle_sink.h"

namespace vesko::platform {

namespace {

// The backend's capture with the delivery it pushes to. Main thread.
class DeliveredCapture final : public SystemCapture {
public:
    DeliveredCapture(std::unique_ptr<SystemCapture> capture, std::shared_ptr<CaptureDelivery> delivery)
        : capture_(std::move(capture)), delivery_(std::move(delivery)) {}

    CaptureFormat format() const override { return capture_->format(); }
    Status exclude(const std::vector<ProcessID>& processes) override { return capture_->exclude(processes); }
    void stop() override {
        if (delivery_) delivery_->stop();
        capture_->stop();
    }

private:
    const std::unique_ptr<SystemCapture> capture_;
    const std::shared_ptr<CaptureDelivery> delivery_;
};

}  // namespace

std::unique_ptr<SystemCapture> startCapture(const std::vector<ProcessID>& excluded,
                                            std::shared_ptr<SerialQueue> deliveryQueue, CaptureCallbacks callbacks,
                                            CaptureFailure* failure,
                                            std::function<std::vector<ProcessID>()> currentExcluded) {
    if (!deliveryQueue || !callbacks.frames) {
        if (failure) *failure = {"create tap", -EINVAL};
        return nullptr;
    }
    std::shared_ptr<CaptureDelivery> made;
    CaptureRequest request;
    request.excluded = excluded;
    request.currentExcluded = std::move(currentExcluded);
    request.makeSink = [&](double sampleRate) -> std::shared_ptr<CycleSink> {
        if (made) return made;  // one sink per capture
        // Out of threads or memory: nothing, with errno saying which, for the backend to report.
        try {
            made = CaptureDelivery::make(deliveryQueue, CaptureFormat{sampleRate, 2, false},
                                         std::move(callbacks.frames), std::move(callbacks.notice));
        } catch (const std::system_error& e) {
            errno = e.code().value();
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
        }
        return made;
    };
    CaptureFailure ignored;
    std::unique_ptr<SystemCapture> capture = startSystemCapture(request, failure ? failure : &ignored);
    if (!capture) {
        if (made) made->stop();
        return nullptr;
    }
    return std::make_unique<DeliveredCapture>(std::move(capture), std::move(made));
}

}  // namespace vesko::platform
