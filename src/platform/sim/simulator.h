#pragma once
// The simulated audio system: an in-memory stand-in for Core Audio and the system layer, with
// failure injection, for tests. It implements every function of platform/coreaudio/core_audio_operations.h and
// platform/system.h; this header is the control side a test uses in-process.
//
// Model:
//  - Object 1 is the system object; its 'prs#' lists the process objects in list order.
//  - A process object answers 'ppid' (int32), 'pbid' (string, or a null reference) and 'piri'
//    (uint32) while it is in the list; once gone, every read of it fails with kBadObject.
//  - Created taps, aggregate devices and IO procs get fresh ids, never 1 and never a listed
//    process object's id. A live tap answers 'tfmt' (the scripted StreamFormat, 40 bytes) and
//    accepts 'tdsc' writes; a live aggregate answers 'livn' (uint32, 0 once it died) and 'nsrt'
//    (the tap format's rate, Float64).
//  - Each IO proc has a clock: its sample time advances by the frames of each delivery, and its
//    host time (monotonicNsec()'s base, as hostTimeToNsec reads it) with it at the tap's rate.
//  - Every seam call is written to the journal, in call order.
//
// Threads: seam calls come from the main thread; IO callbacks run on the serial queue the program
// gave to createIOProc; control calls may come from any thread. The simulator guards its own state
// with one lock and never holds it while the program's code runs.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreaudio/core_audio_operations.h"
#include "platform/system.h"

namespace vesko::platform {

// The tap description, as the simulator keeps it: plain fields a test can read.
class TapDescription {
public:
    std::vector<ObjectID> processes;  // left out of the mix
    std::string uuid;
    std::string name;
    bool isPrivate = false;
    std::int32_t muteBehavior = -1;  // -1 until set
    bool mono = false;
    bool global = false;
};

}  // namespace vesko::platform

namespace vesko::sim {

using platform::ObjectID;
using platform::Status;

// Core Audio's own statuses, for the simulator's natural failures.
inline constexpr Status kBadObject = static_cast<Status>(platform::fourCC("!obj"));
inline constexpr Status kUnknownProperty = static_cast<Status>(platform::fourCC("who?"));
inline constexpr Status kBadPropertySize = static_cast<Status>(platform::fourCC("!siz"));
inline constexpr Status kBadDevice = static_cast<Status>(platform::fourCC("!dev"));
inline constexpr Status kIllegalOperation = static_cast<Status>(platform::fourCC("nope"));

using platform::kSystemObject;

struct Process {
    Process() = default;
    Process(ObjectID object, std::int32_t pid, std::optional<std::string> bundle = std::nullopt,
            std::uint32_t runningInput = 0)
        : object(object), pid(pid), bundle(std::move(bundle)), runningInput(runningInput) {}

    ObjectID object = 0;
    std::int32_t pid = -1;
    std::optional<std::string> bundle;  // nullopt: the read gives a null string reference
    std::uint32_t runningInput = 0;     // 'piri'
};

// Every seam operation, for failure injection.
enum class Op {
    GetPropertyDataSize,
    GetPropertyData,
    CopyStringProperty,
    SetTapDescription,
    CreateProcessTap,
    DestroyProcessTap,
    CreateAggregateDevice,
    DestroyAggregateDevice,
    CreateIOProc,
    DestroyIOProc,
    DeviceStart,
    DeviceStop,
    AddPropertyListener,
    UseOwnNotificationThread,
};
// The operation's name as the journal writes it ("createProcessTap"), and back (nullopt for an
// unknown name).
const char* opName(Op op);
std::optional<Op> opFromName(const std::string& name);

// ---- set-up and isolation ----

// Back to a fresh system: no processes, no failures, no created objects, no listeners, an empty
// journal, version 14.2.0 supported, permission "granted", real UUIDs, no other process running this
// program and no bundle identifier of its own. Waits for IO deliveries
// still queued. Closes the journal file.
void reset();

// ---- system layer ----
void setVersion(platform::SystemVersion version);
void setVersionTestPasses(bool passes);
void setPermission(std::string permission);
// How many times the program asked for the permission.
int permissionAsks();
// UUIDs handed out by newUUID in this order; after them (or with none), real random ones.
void scriptUUIDs(std::vector<std::string> uuids);
// The process `pid` runs this same program (another helper beside this one): runsThisExecutable
// answers true for it. Default: for no process.
void markRunningThisProgram(std::int32_t pid);
// What thisProgramBundle answers. Default: empty, as on Linux.
void setThisProgramBundle(std::string bundle);

// ---- processes ----
// Sets the process list; no listener runs.
void setProcesses(std::vector<Process> processes);
// Sets the process list, then queues every 'prs#' listener on the main queue.
void changeProcesses(std::vector<Process> processes);
// Queues every 'prs#' listener on the main queue, the list unchanged.
void notifyProcessListChanged();
std::vector<Process> processes();
// The next successful 'prs#' size query is answered for the current list, after which the list
// becomes `next` (bigger or smaller) before the program reads it. No listener runs.
void changeProcessesAfterNextSizeQuery(std::vector<Process> next);
// Right after the next successful call of `op`, the list becomes `next` and every 'prs#' listener
// added by then is queued on the main queue: a change that happens while the program is in the
// middle of something (a start between its list read and its listener, say). Each such change
// happens once; several may wait on the same operation, and happen in the order they were given.
void changeProcessesAfter(Op op, std::vector<Process> next);

// ---- failure injection ----
// Calls of `op` fail with `status` (nonzero): the first `skip` calls succeed, then `count` calls
// fail (-1: every later call). Replaces an earlier setting for the same operation.
void failOperation(Op op, Status status, int skip = 0, int count = -1);

struct PropertyFault {
    Status status = 0;        // nonzero: every size query, read and write of the property fails so
    bool zeroSize = false;    // the size query succeeds with 0 bytes
    bool nullString = false;  // a string read succeeds with a null reference
};
void setPropertyFault(ObjectID object, std::uint32_t selector, PropertyFault fault);

// ---- taps, aggregate devices, IO ----
// The 'tfmt' every tap answers. Default: 48000 Hz, 'lpcm', float | non-interleaved, 4 bytes per
// packet and frame, 1 frame per packet, 2 channels, 32 bits.
void setTapFormat(platform::StreamFormat format);
platform::StreamFormat defaultTapFormat();

struct TapRecord {
    ObjectID id = 0;
    platform::TapDescription description;  // as it was when the tap was created
    std::vector<platform::TapDescription> descriptionWrites;  // each successful 'tdsc' write
    bool destroyed = false;
};
struct AggregateRecord {
    ObjectID id = 0;
    platform::AggregateDeviceDescription description;
    bool destroyed = false;
    bool dead = false;  // 'livn' reads 0; its IO no longer runs
};
struct IOProcRecord {
    platform::IOProcID id = 0;
    ObjectID device = 0;
    const platform::SerialQueue* queue = nullptr;  // the queue the program gave
    bool running = false;
    bool destroyed = false;
};
// Every object created since the last reset, in creation order.
std::vector<TapRecord> taps();
std::vector<AggregateRecord> aggregates();
std::vector<IOProcRecord> ioProcs();

// The (object, selector) of every listener added, in order.
std::vector<std::pair<ObjectID, std::uint32_t>> listeners();

// One buffer of an input buffer list.
struct Buffer {
    Buffer() = default;
    Buffer(std::uint32_t channels, std::vector<float> samples, std::optional<std::uint32_t> byteSize = std::nullopt,
           bool nullData = false)
        : channels(channels), samples(std::move(samples)), byteSize(byteSize), nullData(nullData) {}

    std::uint32_t channels = 1;
    std::vector<float> samples;            // the data
    std::optional<std::uint32_t> byteSize;  // dataByteSize; default: the samples' bytes
    bool nullData = false;                 // data is a null pointer
};

// An AudioBufferList that owns its buffers. Data storage covers the larger of the samples and the
// byte size (zero-filled), so a reader that trusts dataByteSize stays in bounds.
class BufferList {
public:
    explicit BufferList(const std::vector<Buffer>& buffers);
    const platform::AudioBufferList& list() const;

private:
    std::vector<std::uint64_t> header_;
    std::vector<std::vector<float>> storage_;
};

// ---- events of a running capture ----
// Sets the 'tfmt' every tap answers (and the aggregates' 'nsrt'), then queues the 'tfmt' listeners
// of live taps and the 'nsrt' listeners of live aggregates. Deliveries after it are timed at the
// new rate.
void changeTapFormat(platform::StreamFormat format);
// The next delivery's sample time (and host time) jumps `frames` ahead of where the last one ended:
// cycles the HAL never delivered.
void skipSampleTime(std::uint64_t frames);
// The devices' clocks run `ppm` parts per million faster than the host clock (negative: slower):
// each delivery's frames move the host time that much less, as a real device's crystal does.
void setClockFast(double ppm);
// An IO overload: the next delivery comes `frames` late, and the 'over' listeners of live
// aggregates are queued.
void overload(std::uint64_t frames);
// The IO procs stop calling for `duration` while their clocks run on: a delivery in that time is
// not made, but its frames still move the proc's sample and host time, so the first one after it
// comes where the device's clock has got to.
void stallIO(std::chrono::milliseconds duration);
// The latest live aggregate dies: its IO stops, 'livn' reads 0, and its 'livn' listeners are queued.
// False when there is none.
bool killAggregate();
// coreaudiod restarts: every tap, aggregate and IO proc is gone, every listener is dropped, the
// process list becomes `processes` (process objects get new ids), and the 'srst' listeners that
// were there are queued.
void restartService(std::vector<Process> processes);

// Hands `buffers` to the IO callback of the latest IO proc, on the queue the program gave, with
// its input time: the proc's sample time, advanced by each delivery's frames, and the matching
// host time. Only a started, not destroyed proc gets it unless `evenIfStopped`. False when there
// is none.
bool deliverInput(const std::vector<Buffer>& buffers, bool evenIfStopped = false);
// Waits until every delivery queued so far has run. False on timeout.
bool waitForIO(std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Waits until some IO proc is running. False on timeout.
bool waitForDeviceStart(std::chrono::milliseconds timeout);

// ---- journal ----
// Every seam call in order, e.g. "getPropertyData 10 ppid", "createProcessTap -> 101",
// "createIOProc 102 -> 1", "deviceStart 102 1", "setTapDescription 101 [10,12]",
// "destroyProcessTap 101"; a failed call ends in " fails <status>". Of the system layer, only
// "audioCapturePermission" is journaled.
std::vector<std::string> journal();
// The journal without the property reads (getPropertyDataSize, getPropertyData,
// copyStringProperty): creation, writes, listeners and teardown.
std::vector<std::string> journalWithoutReads();
// Whether the journal is kept in memory (default yes; benchmarks turn it off).
void keepJournal(bool keep);
// From now on, each journal entry is also appended to `path` as one line, written at once.
void setJournalFile(const std::string& path);

// The selector as the journal writes it: four printable characters, else 0x-hex.
std::string selectorText(std::uint32_t selector);

}  // namespace vesko::sim
