#pragma once
// The audio backend: what the commands need of the platform's audio system, in the program's own
// terms. Each executable links exactly one implementation: the Core Audio backend (over the macOS
// layer, or over the simulator in tests) or the PipeWire backend.
//
// Threads
//  - Every function and method here is called on the main thread only, never concurrently.
//  - Callbacks run where their declaration says: process-list listeners and capture notices on the
//    main queue, frame callbacks on the delivery queue the caller gave. A backend's own threads
//    (the HAL's, PipeWire's loop and real-time threads) never run program code: they hop to one of
//    those queues.
//  - Calls may block briefly on a round trip to the audio server (a property read, a sync); none
//    waits for audio to flow, for the parent or for stdout.
//
// Failures
//  - Nothing throws across this seam. A failed read gives a neutral value (an empty list, -1, an
//    empty text, false); a failed action returns a nonzero Status, the backend's own: Core Audio's
//    OSStatus on a Mac, a negative errno on PipeWire. The core reports statuses, never interprets
//    them.
//
// What the core guarantees before calling: the version test passed (versionTestPasses() in
// system.h); ids it passes came from audioProcesses() (they may be stale: a backend checks). What a
// backend must still check: everything that comes from other processes (ids that vanished, property
// data of any size and content; text is made valid UTF-8 before it is returned).
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/queues.h"

namespace vesko::platform {

// A backend's own name for a process that uses audio: a Core Audio process object, a PipeWire
// client. Never 0. Ids may be reused once their process has gone.
using ProcessID = std::uint32_t;

// 0 for success; otherwise the failed call's status, in the backend's own terms.
using Status = std::int32_t;

// Main thread, once per process, after the version test passed and before any other call here.
// Sets up what the backend needs for the rest of the process; nothing to report if it cannot.
void openAudioBackend();

struct AudioProcess {
    ProcessID id = 0;
    std::int32_t pid = -1;  // -1 when unknown
    std::string bundle;     // the bundle identifier, or empty when there is none or it is unknown
};

// Main thread. Every process the audio system lists, in the system's order, read afresh on each
// call. An unreadable pid or bundle gives -1 or the empty text; a record is never dropped for it.
// An unreadable list gives an empty list.
std::vector<AudioProcess> audioProcesses();

// Main thread. Whether `process` is recording from an input device (a microphone) right now. False
// when it is not, when it is gone, or when that cannot be read. Asked per process so that a caller
// can leave out processes it must not ask about.
bool recordsInput(ProcessID process);

// Main thread. From now on `listener` runs on the main queue after the process list may have
// changed (a process joined or left, or its pid or bundle changed). Calls may coalesce and may be
// spurious; the listener reads audioProcesses() afresh. Never removed. Its status is not examined:
// a listener that cannot be installed never runs.
void observeAudioProcesses(Task listener);

// One buffer of captured 32-bit float samples. `channels` samples per frame, interleaved;
// `byteSize` bytes at `data`. Frames given to the frame callback are valid only during the call.
struct SampleBuffer {
    std::uint32_t channels = 1;
    std::uint32_t byteSize = 0;
    const void* data = nullptr;  // may be null: the buffer holds nothing
};

// A capture's format, fixed for the life of the capture.
struct CaptureFormat {
    double sampleRate = 0;     // frames per second
    std::int64_t channels = 1;  // 1 or more
    // True: every frame of a block is in the first buffer, `channels` samples each. False: one
    // buffer per channel, each one sample per frame.
    bool interleaved = true;
};

// What a running capture tells the core besides frames, so that the parent can be told.
struct CaptureNotice {
    enum class Kind {
        framesFilled,   // frames that could not be captured or kept were delivered as zeros
        serverLost,     // the audio server went away; zeros keep flowing at the capture's rate
        serverBack,     // ... and came back: the capture runs again, with the same exclusions
        rateConverted,  // the audio system now runs at another rate, converted to the capture's
        rebuildFailed,  // the capture could not be made again after the server came back; retried
        writeFailed,    // a write to stdout failed (status: -errno); what it lost comes as zeros
        captureStalled, // the server is there but no cycle came for a while; zeros flow meanwhile
        outputBehind,   // the parent reads too slowly: cycles are being dropped, to come as zeros
    };
    Kind kind = Kind::framesFilled;
    std::int64_t frames = 0;  // framesFilled: how many, at the capture's rate
    double sampleRate = 0;    // rateConverted: the audio system's rate now
    Status status = 0;        // rebuildFailed: the failed call's status; writeFailed: -errno
};

// What the core's delivery (src/capture/) calls back with.
struct CaptureCallbacks {
    // The delivery queue, one call at a time, in capture order: one block of frames in the format
    // the delivery gives (two channels, one buffer each, at the rate the capture announced). Must
    // not block; may write to stdout. Holds program state weakly: a call already queued may still
    // run after stop() returned.
    std::function<void(const CaptureFormat& format, std::span<const SampleBuffer> block)> frames;
    // The main queue, in the order things happened. May be empty.
    std::function<void(const CaptureNotice& notice)> notice;
};

// A running system capture: everything the computer plays but the excluded processes.
class SystemCapture {
public:
    // Main thread. Releases nothing: what stop() has not released lives until the process exits,
    // and its callbacks find the program state they hold weakly gone.
    virtual ~SystemCapture() = default;

    virtual CaptureFormat format() const = 0;

    // Main thread. From now on leaves out exactly `processes` (ascending ids; stale ids are
    // ignored). Returns the failed call's status, 0 on success.
    virtual Status exclude(const std::vector<ProcessID>& processes) = 0;

    // Main thread. Releases everything the capture made, in reverse order of creation. Idempotent:
    // a second call makes no call at all. After it returns no new frame block is captured.
    virtual void stop() = 0;
};

// Why a capture could not start: the step that failed, in the backend's own words (Core Audio:
// "create tap", "tap format", "unexpected tap format <id> bits <bits>", "create aggregate", "create
// io proc", "start device"; PipeWire: "connect to server", "start delivery thread",
// "allocate capture buffers", "add loop timer", "create capture node", "add capture port", "connect
// capture node", "create mix node")
// and the failed call's status (0 where no call result applies). Everything the attempt made is
// already released.
struct CaptureFailure {
    std::string message;
    Status status = 0;
};

}  // namespace vesko::platform
