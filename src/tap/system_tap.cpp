#include "tap/system_tap.h"

#include <cerrno>

#include "common/output.h"

namespace vesko {

SystemTap::SystemTap(std::vector<std::string> excludes)
    : excludes(std::move(excludes)),
      ioQueue(platform::makeSerialQueue("vesko.audio.io")),
      ioQueueStatus(ioQueue ? 0 : -errno) {}

void SystemTap::start() {
    if (!ioQueue) fail("create delivery queue", ioQueueStatus);
    excluded = currentExcluded();  // before anything is captured

    // ioQueue: holds the tap object only for the length of one call.
    std::weak_ptr<SystemTap> weak = weak_from_this();
    platform::CaptureCallbacks callbacks;
    callbacks.frames = [weak](const platform::CaptureFormat& format, std::span<const platform::SampleBuffer> block) {
        if (std::shared_ptr<SystemTap> self = weak.lock()) self->deliver(block, format.channels, format.interleaved);
    };
    // Main queue.
    callbacks.notice = [weak](const platform::CaptureNotice& notice) {
        if (std::shared_ptr<SystemTap> self = weak.lock()) self->noticed(notice);
    };
    platform::CaptureFailure failure;
    capture = platform::startSystemCapture(excluded, ioQueue, std::move(callbacks), &failure);
    if (!capture) fail(failure.message, failure.status);

    const platform::CaptureFormat format = capture->format();
    emit({{"event", "started"}, {"sampleRate", format.sampleRate}, {"channels", format.channels}});

    // Main queue. Never removed.
    platform::observeAudioProcesses([weak] {
        if (std::shared_ptr<SystemTap> self = weak.lock()) self->processListChanged();
    });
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
