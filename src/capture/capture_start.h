#pragma once
// Starts a system capture whose cycles go through the shared delivery (capture_delivery.h): the
// one place where the core makes the sink a backend pushes to, and where it is stopped.
#include <functional>
#include <memory>
#include <vector>

#include "platform/audio_backend.h"
#include "platform/queues.h"

namespace vesko::platform {

// Main thread. As startSystemCapture, with frames and notices going to `callbacks` through a
// delivery on `deliveryQueue`. `currentExcluded` (may be empty) is asked on the main thread for
// the exclusions of a capture made again after a server restart. The capture's stop() stops the
// delivery first, then the backend's capture.
std::unique_ptr<SystemCapture> startCapture(const std::vector<ProcessID>& excluded,
                                            std::shared_ptr<SerialQueue> deliveryQueue, CaptureCallbacks callbacks,
                                            CaptureFailure* failure,
                                            std::function<std::vector<ProcessID>()> currentExcluded = {});

}  // namespace vesko::platform
