#include "tap/system_tap.h"

#include <cerrno>

#include "capture/capture_start.h"
#include "common/output.h"

namespace vesko {

SystemTap::SystemTap(std::vector<std::string> excludes)
    : excludes(std::move(excludes)),
      ioQueue(platform::makeSerialQueue("vesko.audio.io")),
      ioQueueStatus(ioQueue ? 0 : -errno) {}

void SystemTap::start() {
    if (!ioQueue) fail("create delivery queue", ioQueueStatus);
    std::weak_ptr<SystemTap> weak = weak_from_this();
    // Listener first, then the list: a change from here on queues the listener, which runs on the
    // main queue only after start has returned, with the capture in place. Read the other way
    // round, an excluded process that came between the read and the listener stayed captured.
    // Main queue. Never removed.
    platform::observeAudioProcesses([weak] {
        if (std::shared_ptr<SystemTap> self = weak.lock()) self->processListChanged();
    });
    excluded = currentExcluded();  // before anything is captured

    // ioQueue: holds the tap object only for the length of one call.
    platform::CaptureCallbacks callbacks;
    callbacks.frames = [weak](const platform::CaptureFormat& format, std::span<const platform::SampleBuffer> block) {
        if (std::shared_ptr<SystemTap> self = weak.lock()) self->deliver(block, format.channels, format.interleaved);
    };
    // Main queue.
    callbacks.notice = [weak](const platform::CaptureNotice& notice) {
        if (std::shared_ptr<SystemTap> self = weak.lock()) self->noticed(notice);
    };
    // Main thread: a capture made again after the server restarted excludes what the list says then.
    auto current = [weak] {
        std::shared_ptr<SystemTap> self = weak.lock();
        return self ? self->currentExcluded() : std::vector<platform::ProcessID>{};
    };
    platform::CaptureFailure failure;
    capture = platform::startCapture(excluded, ioQueue, std::move(callbacks), &failure, std::move(current));
    if (!capture) fail(failure.message, failure.status);

    const platform::CaptureFormat format = capture->format();
    emit({{"event", "started"}, {"sampleRate", format.sampleRate}, {"channels", format.channels}});

    warningTimer = platform::makeRepeatingTimer(NoticeWarnings::kInterval, [weak] {
        if (std::shared_ptr<SystemTap> self = weak.lock()) self->writeDueWarnings();
    });
}

void SystemTap::noticed(const platform::CaptureNotice& notice) {
    for (const nlohmann::json& line : warnings.note(notice, NoticeWarnings::Clock::now())) emit(line);
}

void SystemTap::writeDueWarnings() {
    for (const nlohmann::json& line : warnings.due(NoticeWarnings::Clock::now())) emit(line);
}

void SystemTap::stop() {
    if (capture) capture->stop();
}

}  // namespace vesko
