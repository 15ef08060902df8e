#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/sample_output.h"
#include "platform/audio_backend.h"
#include "platform/queues.h"
#include "tap/notice_warnings.h"

namespace vesko {

// The tap command's tap object: a system capture of everything played but the excluded processes,
// whose frames go to stdout as mono samples, and whose exclusions follow the process list.
//
// Threads: the constructor, start, stop, currentExcluded and the process-list listener run on the
// main thread. deliver runs on ioQueue only and touches nothing but scratch, output and stdout.
// Callbacks hold the object weakly; it is owned by the command's two cleanups.
class SystemTap : public std::enable_shared_from_this<SystemTap> {
public:
    explicit SystemTap(std::vector<std::string> excludes);

    // Main thread, once. Returns with capture running and `started` written, or ends the process
    // through fail.
    void start();
    // Main thread. Releases the capture; idempotent.
    void stop();
    // Main thread. The ascending ids of the listed processes the exclusion rule excludes.
    std::vector<platform::ProcessID> currentExcluded() const;

    // ioQueue only. Writes the mono samples of one block of frames to stdout.
    void deliver(std::span<const platform::SampleBuffer> block, std::int64_t channels, bool interleaved);

    // Main queue. The process-list listener's body.
    void processListChanged();
    // Main queue. A capture notice, as warning lines (see notice_warnings.h); and, every second,
    // the lines held back.
    void noticed(const platform::CaptureNotice& notice);
    void writeDueWarnings();

    const std::vector<std::string> excludes;

    // Main thread only.
    std::unique_ptr<platform::SystemCapture> capture;
    std::vector<platform::ProcessID> excluded;  // as last handed to the capture
    NoticeWarnings warnings;
    std::shared_ptr<platform::EventSource> warningTimer;

    const std::shared_ptr<platform::SerialQueue> ioQueue;
    // 0, or the negative errno of the failed attempt to make ioQueue (it is then empty).
    const std::int32_t ioQueueStatus;

    // ioQueue only.
    std::vector<float> scratch;
    SampleOutput output{1};  // stdout

private:
    void growScratch(std::uint32_t frames);
    // ioQueue only: `frames` mono samples to stdout; a failed write, and the zeros that later
    // stand for it, are told through the main queue.
    void write(const float* samples, std::uint32_t frames);
};

}  // namespace vesko
