#include "platform/coreaudio/process_tap_capture.h"

#include <string>

#include "platform/coreaudio/aggregate_description.h"
#include "platform/coreaudio/property_reads.h"

namespace vesko::platform {

namespace {

// The delivery queue's state of one IO proc: the frame callback and the buffer views it is given.
// Shared with the IO callback, which the platform may call after the capture is gone.
struct IOState {
    std::function<void(const CaptureFormat&, std::span<const SampleBuffer>)> frames;
    CaptureFormat format;
    std::vector<SampleBuffer> views;  // grown to the largest list seen, never shrunk

    // Delivery queue. Allocates only when a list has more buffers than any before it.
    void deliver(const AudioBufferList& input) {
        if (views.size() < input.numberBuffers) views.resize(input.numberBuffers);
        for (std::uint32_t i = 0; i < input.numberBuffers; ++i) {
            const AudioBuffer& buffer = bufferAt(input, i);
            views[i] = SampleBuffer{buffer.numberChannels, buffer.dataByteSize, buffer.data};
        }
        frames(format, std::span<const SampleBuffer>(views.data(), input.numberBuffers));
    }
};

}  // namespace

std::unique_ptr<SystemCapture> startSystemCapture(const std::vector<ProcessID>& excluded,
                                                  std::shared_ptr<SerialQueue> deliveryQueue,
                                                  CaptureCallbacks callbacks, CaptureFailure* failure) {
    return ProcessTapCapture::start(excluded, std::move(deliveryQueue), std::move(callbacks), failure);
}

std::unique_ptr<ProcessTapCapture> ProcessTapCapture::start(const std::vector<ProcessID>& excluded,
                                                            std::shared_ptr<SerialQueue> deliveryQueue,
                                                            CaptureCallbacks callbacks, CaptureFailure* failure) {
    std::unique_ptr<ProcessTapCapture> capture(new ProcessTapCapture());
    const auto failed = [&](std::string message, Status status) -> std::unique_ptr<ProcessTapCapture> {
        capture->stop();
        *failure = CaptureFailure{std::move(message), status};
        return nullptr;
    };

    TapDescriptionRef description = makeMonoGlobalTapExcluding(excluded);
    tapDescriptionSetUUID(*description, newUUID());
    tapDescriptionSetName(*description, kTapName);
    tapDescriptionSetPrivate(*description, true);
    tapDescriptionSetMuteBehavior(*description, kTapUnmuted);
    capture->description_ = description;

    Status status = createProcessTap(*description, &capture->tap_);
    if (status != 0) return failed("create tap", status);

    // The format read and check fail while the tap exists: it is released before the failure is
    // returned, so that no failure leaves an audio object behind.
    StreamFormat format{};
    std::uint32_t size = sizeof format;
    if (getPropertyData(capture->tap_, address(kTapFormat), &size, &format) != 0) return failed("tap format", 0);
    if (format.formatID != kFormatLinearPCM || (format.formatFlags & kFormatFlagIsFloat) == 0 ||
        format.bitsPerChannel != 32)
        return failed("unexpected tap format " + std::to_string(format.formatID) + " bits " +
                          std::to_string(format.bitsPerChannel),
                      0);
    capture->format_ = CaptureFormat{format.sampleRate,
                                     format.channelsPerFrame == 0 ? 1 : std::int64_t(format.channelsPerFrame),
                                     (format.formatFlags & kFormatFlagIsNonInterleaved) == 0};

    const AggregateDeviceDescription aggregate = aggregateDeviceDescription(tapDescriptionUUID(*description), newUUID());
    status = createAggregateDevice(aggregate, &capture->aggregate_);
    if (status != 0) return failed("create aggregate", status);

    auto io = std::make_shared<IOState>();
    io->frames = std::move(callbacks.frames);
    io->format = capture->format_;
    io->views.resize(capture->format_.interleaved ? 1 : std::size_t(capture->format_.channels));
    IOCallback callback = [io](const AudioBufferList& input) { io->deliver(input); };
    IOProcID proc = 0;
    status = createIOProc(&proc, capture->aggregate_, std::move(deliveryQueue), std::move(callback));
    if (proc != 0) capture->proc_ = proc;  // a null id is no IO proc, as with Core Audio's optional id
    if (status != 0) return failed("create io proc", status);

    status = deviceStart(capture->aggregate_, capture->proc_.value_or(0));
    if (status != 0) return failed("start device", status);
    return capture;
}

Status ProcessTapCapture::exclude(const std::vector<ProcessID>& processes) {
    if (!description_) return 0;
    tapDescriptionSetProcesses(*description_, processes);
    return setTapDescription(tap_, address(kTapDescription), *description_);
}

void ProcessTapCapture::stop() {
    if (aggregate_ != kUnknownObject) {
        if (proc_) {
            deviceStop(aggregate_, *proc_);
            destroyIOProc(aggregate_, *proc_);
            proc_.reset();
        }
        destroyAggregateDevice(aggregate_);
        aggregate_ = kUnknownObject;
    }
    if (tap_ != kUnknownObject) {
        destroyProcessTap(tap_);
        tap_ = kUnknownObject;
    }
}

}  // namespace vesko::platform
