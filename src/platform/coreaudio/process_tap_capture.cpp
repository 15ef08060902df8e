#include "platform/coreaudio/process_tap_capture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "platform/coreaudio/aggregate_description.h"
#include "platform/coreaudio/process_catalogue.h"
#include "platform/coreaudio/property_reads.h"

namespace vesko::platform {

namespace {

constexpr auto kRetryTick = std::chrono::milliseconds(100);
constexpr auto kFirstRetry = std::chrono::milliseconds(100);
constexpr auto kLongestRetry = std::chrono::milliseconds(5000);

struct Made {
    ObjectID tap = kUnknownObject;
    ObjectID aggregate = kUnknownObject;
    std::optional<IOProcID> proc;
    TapDescriptionRef description;
    StreamFormat format{};
};

// Releases `made` in reverse order of creation, clearing each id after its release.
void release(Made& made) {
    if (made.aggregate != kUnknownObject) {
        if (made.proc) {
            deviceStop(made.aggregate, *made.proc);
            destroyIOProc(made.aggregate, *made.proc);
            made.proc.reset();
        }
        destroyAggregateDevice(made.aggregate);
        made.aggregate = kUnknownObject;
    }
    if (made.tap != kUnknownObject) {
        destroyProcessTap(made.tap);
        made.tap = kUnknownObject;
    }
}

std::optional<StreamFormat> readTapFormat(ObjectID tap) {
    StreamFormat format{};
    std::uint32_t size = sizeof format;
    if (getPropertyData(tap, address(kTapFormat), &size, &format) != 0) return std::nullopt;
    return format;
}

std::uint32_t rateOf(const StreamFormat& format) {
    return format.sampleRate > 0 && format.sampleRate < 4e9 ? static_cast<std::uint32_t>(std::lround(format.sampleRate))
                                                            : 0;
}

}  // namespace

struct ProcessTapCapture::Live : std::enable_shared_from_this<ProcessTapCapture::Live> {
    std::shared_ptr<CycleSink> sink;
    std::function<std::vector<ProcessID>()> currentExcluded;
    std::vector<ProcessID> excluded;  // as last given
    std::shared_ptr<SerialQueue> ioQueue;
    Made made;
    std::shared_ptr<CycleStamper> stamper;  // of the IO proc in `made`
    std::uint32_t generation = 0;           // of `made`: listeners of an older one do nothing
    bool stopped = false;
    bool rebuilding = false;
    bool restarted = false;  // the rebuild follows a restart of coreaudiod, which dropped every listener
    std::chrono::steady_clock::time_point nextAttempt;
    std::chrono::milliseconds retryDelay = kFirstRetry;
    std::shared_ptr<EventSource> retryTimer;

    // The start sequence. On failure everything made is released and `failure` filled.
    bool make(const std::vector<ProcessID>& processes, CaptureFailure* failure);
    void listen();
    void formatChanged(std::uint32_t generation);
    void aliveChanged(std::uint32_t generation);
    void lost(std::uint32_t generation, bool restart);
    void tryRebuild();
};

bool ProcessTapCapture::Live::make(const std::vector<ProcessID>& processes, CaptureFailure* failure) {
    const auto failed = [&](std::string message, Status status) {
        release(made);
        *failure = CaptureFailure{std::move(message), status};
        return false;
    };
    made = Made{};
    made.description = makeMonoGlobalTapExcluding(processes);
    tapDescriptionSetUUID(*made.description, newUUID());
    tapDescriptionSetName(*made.description, kTapName);
    tapDescriptionSetPrivate(*made.description, true);
    tapDescriptionSetMuteBehavior(*made.description, kTapUnmuted);

    Status status = createProcessTap(*made.description, &made.tap);
    if (status != 0) return failed("create tap", status);

    // The format read and check fail while the tap exists: it is released before the failure is
    // returned, so that no failure leaves an audio object behind.
    const std::optional<StreamFormat> format = readTapFormat(made.tap);
    if (!format) return failed("tap format", 0);
    if (format->formatID != kFormatLinearPCM || (format->formatFlags & kFormatFlagIsFloat) == 0 ||
        format->bitsPerChannel != 32)
        return failed("unexpected tap format " + std::to_string(format->formatID) + " bits " +
                          std::to_string(format->bitsPerChannel),
                      0);
    made.format = *format;

    const AggregateDeviceDescription aggregate =
        aggregateDeviceDescription(tapDescriptionUUID(*made.description), newUUID());
    status = createAggregateDevice(aggregate, &made.aggregate);
    if (status != 0) return failed("create aggregate", status);
    return true;
}

void ProcessTapCapture::Live::listen() {
    std::weak_ptr<Live> weak = weak_from_this();
    const std::uint32_t current = generation;
    // Main queue, each of them. Never removed: one of an older generation finds it is not current.
    addPropertyListener(made.tap, address(kTapFormat), [weak, current] {
        if (auto self = weak.lock()) self->formatChanged(current);
    });
    addPropertyListener(made.aggregate, address(kNominalSampleRate), [weak, current] {
        if (auto self = weak.lock()) self->formatChanged(current);
    });
    addPropertyListener(made.aggregate, address(kDeviceIsAlive), [weak, current] {
        if (auto self = weak.lock()) self->aliveChanged(current);
    });
    // Added again with each generation: a restart of coreaudiod drops every listener.
    addPropertyListener(kSystemObject, address(kServiceRestarted), [weak, current] {
        if (auto self = weak.lock()) self->lost(current, true);
    });
}

void ProcessTapCapture::Live::formatChanged(std::uint32_t of) {
    if (stopped || of != generation || !stamper) return;
    const std::optional<StreamFormat> format = readTapFormat(made.tap);
    if (!format) return;
    made.format = *format;
    if (const std::uint32_t rate = rateOf(*format)) stamper->setRate(rate);
}

void ProcessTapCapture::Live::aliveChanged(std::uint32_t of) {
    if (stopped || of != generation) return;
    // A read that fails is an aggregate that is gone as well.
    if (readValue<std::uint32_t>(made.aggregate, kDeviceIsAlive, 0).value_or(0) == 0) lost(of, false);
}

void ProcessTapCapture::Live::lost(std::uint32_t of, bool restart) {
    if (restart) restarted = true;
    if (stopped || of != generation || rebuilding) return;
    rebuilding = true;
    ++generation;  // whatever the old objects still report is stale now
    sink->setServerPresent(false);
    release(made);
    stamper.reset();
    retryDelay = kFirstRetry;
    nextAttempt = std::chrono::steady_clock::now();
    tryRebuild();
}

void ProcessTapCapture::Live::tryRebuild() {
    if (stopped || !rebuilding || std::chrono::steady_clock::now() < nextAttempt) return;
    if (currentExcluded) excluded = currentExcluded();
    CaptureFailure failure;
    Status status = 0;
    if (make(excluded, &failure)) {
        auto stamp = std::make_shared<CycleStamper>(sink, generation, rateOf(made.format));
        IOCallback callback = [stamp](const AudioTimeStamp& time, const AudioBufferList& input) {
            stamp->cycle(time, input);
        };
        IOProcID proc = 0;
        status = createIOProc(&proc, made.aggregate, ioQueue, std::move(callback));
        if (proc != 0) made.proc = proc;
        if (status == 0) status = deviceStart(made.aggregate, made.proc.value_or(0));
        if (status == 0) {
            stamper = std::move(stamp);
            rebuilding = false;
            listen();
            if (std::exchange(restarted, false)) observeAudioProcessesAgain();
            sink->setServerPresent(true);
            return;
        }
        release(made);
    } else {
        status = failure.status;
    }
    sink->rebuildFailed(status);
    nextAttempt = std::chrono::steady_clock::now() + retryDelay;
    retryDelay = std::min(retryDelay * 2, kLongestRetry);
}

std::unique_ptr<SystemCapture> startSystemCapture(const CaptureRequest& request, CaptureFailure* failure) {
    return ProcessTapCapture::start(request, failure);
}

std::unique_ptr<ProcessTapCapture> ProcessTapCapture::start(const CaptureRequest& request, CaptureFailure* failure) {
    std::unique_ptr<ProcessTapCapture> capture(new ProcessTapCapture());
    auto live = std::make_shared<Live>();
    capture->live_ = live;
    live->currentExcluded = request.currentExcluded;
    live->excluded = request.excluded;
    if (!live->make(request.excluded, failure)) {
        live->stopped = true;
        return nullptr;
    }
    const StreamFormat& format = live->made.format;
    capture->format_ = CaptureFormat{format.sampleRate,
                                     format.channelsPerFrame == 0 ? 1 : std::int64_t(format.channelsPerFrame),
                                     (format.formatFlags & kFormatFlagIsNonInterleaved) == 0};
    const auto failed = [&](std::string message, Status status) -> std::unique_ptr<ProcessTapCapture> {
        capture->stop();
        *failure = CaptureFailure{std::move(message), status};
        return nullptr;
    };
    live->sink = request.makeSink ? request.makeSink(format.sampleRate) : nullptr;
    if (!live->sink) return failed("create io proc", 0);
    // The IO proc runs on a queue of its own: the HAL's IO thread waits for each block, which
    // only stamps the cycle and hands it on, never for the delivery queue's stdout writes.
    live->ioQueue = makeSerialQueue("vesko.audio.hal");
    if (!live->ioQueue) return failed("create io proc", 0);
    auto stamper = std::make_shared<CycleStamper>(live->sink, live->generation, rateOf(format));
    IOCallback callback = [stamper](const AudioTimeStamp& time, const AudioBufferList& input) {
        stamper->cycle(time, input);
    };
    IOProcID proc = 0;
    Status status = createIOProc(&proc, live->made.aggregate, live->ioQueue, std::move(callback));
    if (proc != 0) live->made.proc = proc;  // a null id is no IO proc, as with Core Audio's optional id
    if (status != 0) return failed("create io proc", status);
    live->stamper = std::move(stamper);

    status = deviceStart(live->made.aggregate, live->made.proc.value_or(0));
    if (status != 0) return failed("start device", status);

    live->listen();
    // Main queue, every tick: does nothing unless a rebuild is due.
    std::weak_ptr<Live> weak = live;
    live->retryTimer = makeRepeatingTimer(kRetryTick, [weak] {
        if (auto self = weak.lock()) self->tryRebuild();
    });
    return capture;
}

ProcessTapCapture::~ProcessTapCapture() = default;

Status ProcessTapCapture::exclude(const std::vector<ProcessID>& processes) {
    if (!live_ || live_->stopped) return 0;
    live_->excluded = processes;
    // While the server is gone the list is only kept, for the capture made when it is back.
    if (live_->rebuilding || !live_->made.description) return 0;
    tapDescriptionSetProcesses(*live_->made.description, processes);
    return setTapDescription(live_->made.tap, address(kTapDescription), *live_->made.description);
}

void ProcessTapCapture::stop() {
    if (!live_) return;
    live_->stopped = true;
    live_->retryTimer.reset();
    release(live_->made);
}

}  // namespace vesko::platform
