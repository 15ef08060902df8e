#pragma once
// The Core Audio operations the Core Audio backend is made of, one function each, in Core Audio's
// own terms: object ids, four-char property selectors, process taps, aggregate devices, IO procs.
// Implemented over Apple's frameworks by platform/macos/ and in memory by platform/sim/ for the
// tests. Every function returns Core Audio's 32-bit status, 0 for success; nothing throws here.
//
// Thread contract:
//  - Every function here is called on the main thread only.
//  - The IO callback runs on the serial queue given to createIOProc, never on the main thread. On a
//    Mac the HAL's real-time IO thread waits for it (IO blocks are dispatched synchronously), so it
//    must never block, allocate, lock or log. Calls never overlap.
//  - The property listener runs on the main queue.
//  - Platform threads never touch program state: they hop to the main queue or the given serial
//    queue to call back.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_backend.h"
#include "platform/queues.h"

namespace vesko::platform {

using ObjectID = std::uint32_t;

inline constexpr ObjectID kUnknownObject = 0;
// The audio system object: the process list and the notification thread are its properties.
inline constexpr ObjectID kSystemObject = 1;

constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

inline constexpr std::uint32_t kScopeGlobal = fourCC("glob");
inline constexpr std::uint32_t kElementMain = 0;
inline constexpr std::uint32_t kProcessObjectList = fourCC("prs#");  // on the system object: ObjectIDs
inline constexpr std::uint32_t kProcessPID = fourCC("ppid");         // int32 pid
inline constexpr std::uint32_t kProcessBundleID = fourCC("pbid");    // string
inline constexpr std::uint32_t kProcessIsRunningInput = fourCC("piri");  // uint32
inline constexpr std::uint32_t kTapFormat = fourCC("tfmt");          // StreamFormat, 40 bytes
inline constexpr std::uint32_t kTapDescription = fourCC("tdsc");     // the tap description
// The events a running capture follows.
inline constexpr std::uint32_t kServiceRestarted = fourCC("srst");   // system object: coreaudiod restarted
inline constexpr std::uint32_t kDeviceIsAlive = fourCC("livn");      // device: uint32, 0 once it died
inline constexpr std::uint32_t kNominalSampleRate = fourCC("nsrt");  // device: Float64
inline constexpr std::uint32_t kProcessorOverload = fourCC("over");  // device: an IO cycle was missed
inline constexpr std::uint32_t kFormatLinearPCM = fourCC("lpcm");
inline constexpr std::uint32_t kFormatFlagIsFloat = 0x1;
inline constexpr std::uint32_t kFormatFlagIsNonInterleaved = 0x20;

struct PropertyAddress {
    std::uint32_t selector = 0;
    std::uint32_t scope = kScopeGlobal;
    std::uint32_t element = kElementMain;
};

// Core Audio's AudioStreamBasicDescription, field for field: 40 bytes, native byte order.
struct StreamFormat {
    double sampleRate = 0;
    std::uint32_t formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    std::uint32_t reserved = 0;
};
static_assert(sizeof(StreamFormat) == 40);

// Core Audio's AudioBuffer and AudioBufferList, same layout: a list holds `numberBuffers` buffers
// laid out one after another from `buffers`. Read them through bufferAt, never buffers[i] directly.
struct AudioBuffer {
    std::uint32_t numberChannels;
    std::uint32_t dataByteSize;
    void* data;
};
struct AudioBufferList {
    std::uint32_t numberBuffers;
    AudioBuffer buffers[1];
};
inline const AudioBuffer& bufferAt(const AudioBufferList& list, std::uint32_t index) {
    const AudioBuffer* first = list.buffers;
    return first[index];
}
// Bytes needed for a list of `count` buffers.
inline constexpr std::size_t audioBufferListSize(std::uint32_t count) {
    return offsetof(AudioBufferList, buffers) + sizeof(AudioBuffer) * (count == 0 ? 1 : count);
}

// Core Audio's AudioTimeStamp, field for field (64 bytes). Only the sample and host times, the
// rate scalar and the flags are read; the SMPTE time is kept as bytes.
struct AudioTimeStamp {
    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    double rateScalar = 0;
    std::uint64_t wordClockTime = 0;
    std::uint8_t smpteTime[24] = {};
    std::uint32_t flags = 0;
    std::uint32_t reserved = 0;
};
static_assert(sizeof(AudioTimeStamp) == 64);
inline constexpr std::uint32_t kTimeStampSampleTimeValid = 1u << 0;
inline constexpr std::uint32_t kTimeStampHostTimeValid = 1u << 1;
inline constexpr std::uint32_t kTimeStampRateScalarValid = 1u << 2;

// Any thread, real-time ones included: a host time (mHostTime) on the monotonic clock of the
// queues seam (monotonicNsec()), in nanoseconds.
std::int64_t hostTimeToNsec(std::uint64_t hostTime) noexcept;

// The tap description (CATapDescription on a Mac). Opaque; owned by the platform.
class TapDescription;
using TapDescriptionRef = std::shared_ptr<TapDescription>;

// Mute behaviour 0: tapped processes stay audible.
inline constexpr std::int32_t kTapUnmuted = 0;

// A mono tap of every process's output except `processes` (process object ids, sorted).
TapDescriptionRef makeMonoGlobalTapExcluding(const std::vector<ObjectID>& processes);
void tapDescriptionSetUUID(TapDescription& description, const std::string& uuid);
void tapDescriptionSetName(TapDescription& description, const std::string& name);
void tapDescriptionSetPrivate(TapDescription& description, bool isPrivate);
void tapDescriptionSetMuteBehavior(TapDescription& description, std::int32_t behavior);
// The UUID's 36-character upper-case text form.
std::string tapDescriptionUUID(const TapDescription& description);
void tapDescriptionSetProcesses(TapDescription& description, const std::vector<ObjectID>& processes);

// The aggregate device's description: exactly these seven entries, the sub-tap's two.
struct SubTapDescription {
    std::string uid;
    bool drift = true;
};
struct AggregateDeviceDescription {
    std::string name;
    std::string uid;
    bool isPrivate = true;
    bool stacked = false;
    bool tapAutoStart = true;
    std::vector<std::string> subdevices;
    std::vector<SubTapDescription> taps;
};

// Property reads and writes. No qualifier is ever passed.
Status getPropertyDataSize(ObjectID object, const PropertyAddress& address, std::uint32_t* outSize);
// *ioSize: bytes available at outData; the platform may write back the bytes it filled.
Status getPropertyData(ObjectID object, const PropertyAddress& address, std::uint32_t* ioSize, void* outData);
// A string property. On status 0, *out holds the text, or nothing for a null string reference.
// The platform converts its own string type to UTF-8 text (invalid sequences become U+FFFD) and
// releases it.
Status copyStringProperty(ObjectID object, const PropertyAddress& address, std::optional<std::string>* out);
// Hands `description` itself to the live tap (the 'tdsc' write); the call takes no ownership.
Status setTapDescription(ObjectID tap, const PropertyAddress& address, TapDescription& description);

Status createProcessTap(TapDescription& description, ObjectID* outTap);
Status destroyProcessTap(ObjectID tap);

Status createAggregateDevice(const AggregateDeviceDescription& description, ObjectID* outDevice);
Status destroyAggregateDevice(ObjectID device);

// Opaque IO proc handle.
using IOProcID = std::uintptr_t;
// Runs on the serial queue given to createIOProc, one call at a time, with the input's time and the
// device's input buffer list. Must never block.
using IOCallback = std::function<void(const AudioTimeStamp& inputTime, const AudioBufferList& input)>;
// The platform keeps `queue` alive for as long as the IO proc may call back (as Core Audio retains
// a dispatch queue), so a late callback never runs on a queue its owner has already dropped.
Status createIOProc(IOProcID* outProc, ObjectID device, std::shared_ptr<SerialQueue> queue, IOCallback callback);
Status destroyIOProc(ObjectID device, IOProcID proc);
Status deviceStart(ObjectID device, IOProcID proc);
Status deviceStop(ObjectID device, IOProcID proc);

// `listener` runs on the main queue after the property changes; it is never removed.
Status addPropertyListener(ObjectID object, const PropertyAddress& address, Task listener);

// Makes the HAL deliver property notifications on a thread of its own instead of the main run
// loop (which never runs while the main thread parks). Once per process, before any other call.
Status useOwnNotificationThread();

// A fresh random UUID in its 36-character upper-case text form (8-4-4-4-12 hex digits).
std::string newUUID();

}  // namespace vesko::platform
