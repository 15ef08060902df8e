// The simulator's control side: what tests script and inspect.
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "platform/sim/sim_state.h"

namespace vesko::sim {

namespace detail {

State& state() {
    static State* s = new State();
    return *s;
}

void record(State& s, std::string entry) {
    if (s.journalFd >= 0) {
        // One write per entry, so the file holds every call even when the program ends in exit().
        std::string line = entry + "\n";
        [[maybe_unused]] ssize_t n = ::write(s.journalFd, line.data(), line.size());
    }
    if (s.keepJournal) s.journal.push_back(std::move(entry));
}

Status injectedFailure(State& s, Op op) {
    auto it = s.opFaults.find(op);
    if (it == s.opFaults.end()) return 0;
    OpFault& fault = it->second;
    const int call = fault.calls++;
    if (call < fault.skip) return 0;
    if (fault.count >= 0 && call >= fault.skip + fault.count) return 0;
    return fault.status;
}

void queueListeners(State& s, ObjectID object, std::uint32_t selector) {
    for (const Listener& l : s.listeners)
        if (l.object == object && l.selector == selector) platform::mainQueueAsync(l.task);
}

void setProcessList(State& s, std::vector<Process> processes) {
    s.processes = std::move(processes);
    s.processIndex.clear();
    // A repeated object answers as its first entry does.
    for (std::size_t i = s.processes.size(); i-- > 0;) s.processIndex[s.processes[i].object] = i;
}

void changeListAfter(State& s, Op op) {
    auto it = std::find_if(s.listAfterCall.begin(), s.listAfterCall.end(), [op](const auto& c) { return c.first == op; });
    if (it == s.listAfterCall.end()) return;
    std::vector<Process> next = std::move(it->second);
    s.listAfterCall.erase(it);
    setProcessList(s, std::move(next));
    queueListeners(s, kSystemObject, platform::kProcessObjectList);
}

const Process* findProcess(const State& s, ObjectID object) {
    auto it = s.processIndex.find(object);
    return it == s.processIndex.end() ? nullptr : &s.processes[it->second];
}

}  // namespace detail

using detail::state;

namespace {

constexpr const char* kOpNames[] = {
    "getPropertyDataSize", "getPropertyData", "copyStringProperty", "setTapDescription",
    "createProcessTap", "destroyProcessTap", "createAggregateDevice", "destroyAggregateDevice",
    "createIOProc", "destroyIOProc", "deviceStart", "deviceStop", "addPropertyListener",
    "useOwnNotificationThread",
};

bool isRead(const std::string& entry) {
    for (const char* name : {"getPropertyDataSize ", "getPropertyData ", "copyStringProperty "})
        if (entry.starts_with(name)) return true;
    return false;
}

}  // namespace

const char* opName(Op op) { return kOpNames[static_cast<int>(op)]; }

std::optional<Op> opFromName(const std::string& name) {
    for (int i = 0; i < static_cast<int>(std::size(kOpNames)); ++i)
        if (name == kOpNames[i]) return static_cast<Op>(i);
    return std::nullopt;
}

std::string selectorText(std::uint32_t selector) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((selector >> shift) & 0xFF);
        if (c < 0x20 || c > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", selector);
            return hex;
        }
        text.push_back(c);
    }
    return text;
}

platform::StreamFormat defaultTapFormat() {
    platform::StreamFormat f;
    f.sampleRate = 48000;
    f.formatID = platform::kFormatLinearPCM;
    f.formatFlags = platform::kFormatFlagIsFloat | platform::kFormatFlagIsNonInterleaved;
    f.bytesPerPacket = 4;
    f.framesPerPacket = 1;
    f.bytesPerFrame = 4;
    f.channelsPerFrame = 2;
    f.bitsPerChannel = 32;
    return f;
}

void reset() {
    waitForIO();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.journalFd >= 0) ::close(s.journalFd);
    s.journalFd = -1;
    s.version = {14, 2, 0};
    s.versionTestPasses = true;
    s.permission = "granted";
    s.permissionAsks = 0;
    s.uuids.clear();
    s.sameProgramPids.clear();
    s.programBundle.clear();
    detail::setProcessList(s, {});
    s.listAfterSizeQuery.reset();
    s.listAfterCall.clear();
    s.opFaults.clear();
    s.propertyFaults.clear();
    s.tapFormat = defaultTapFormat();
    s.taps.clear();
    s.aggregates.clear();
    s.ioProcs.clear();
    s.listeners.clear();
    s.lastCreatedId = 100;
    s.lastIOProcId = 0;
    s.pendingSkip = 0;
    s.clockFastPpm = 0;
    s.stalledUntil = {};
    s.journal.clear();
    s.keepJournal = true;
}

void setVersion(platform::SystemVersion version) {
    std::lock_guard lock(state().mutex);
    state().version = version;
}
void setVersionTestPasses(bool passes) {
    std::lock_guard lock(state().mutex);
    state().versionTestPasses = passes;
}
void setPermission(std::string permission) {
    std::lock_guard lock(state().mutex);
    state().permission = std::move(permission);
}
int permissionAsks() {
    std::lock_guard lock(state().mutex);
    return state().permissionAsks;
}
void scriptUUIDs(std::vector<std::string> uuids) {
    std::lock_guard lock(state().mutex);
    state().uuids = std::move(uuids);
}

void markRunningThisProgram(std::int32_t pid) {
    std::lock_guard lock(state().mutex);
    state().sameProgramPids.insert(pid);
}
void setThisProgramBundle(std::string bundle) {
    std::lock_guard lock(state().mutex);
    state().programBundle = std::move(bundle);
}

void setProcesses(std::vector<Process> processes) {
    std::lock_guard lock(state().mutex);
    detail::setProcessList(state(), std::move(processes));
}
void changeProcesses(std::vector<Process> processes) {
    std::lock_guard lock(state().mutex);
    detail::setProcessList(state(), std::move(processes));
    detail::queueListeners(state(), kSystemObject, platform::kProcessObjectList);
}
void notifyProcessListChanged() {
    std::lock_guard lock(state().mutex);
    detail::queueListeners(state(), kSystemObject, platform::kProcessObjectList);
}
std::vector<Process> processes() {
    std::lock_guard lock(state().mutex);
    return state().processes;
}
void changeProcessesAfterNextSizeQuery(std::vector<Process> next) {
    std::lock_guard lock(state().mutex);
    state().listAfterSizeQuery = std::move(next);
}

void changeProcessesAfter(Op op, std::vector<Process> next) {
    std::lock_guard lock(state().mutex);
    state().listAfterCall.emplace_back(op, std::move(next));
}

void failOperation(Op op, Status status, int skip, int count) {
    std::lock_guard lock(state().mutex);
    state().opFaults[op] = detail::OpFault{status, skip, count, 0};
}

void setPropertyFault(ObjectID object, std::uint32_t selector, PropertyFault fault) {
    std::lock_guard lock(state().mutex);
    state().propertyFaults[{object, selector}] = fault;
}

void setTapFormat(platform::StreamFormat format) {
    std::lock_guard lock(state().mutex);
    state().tapFormat = format;
}

std::vector<TapRecord> taps() {
    std::lock_guard lock(state().mutex);
    return state().taps;
}
std::vector<AggregateRecord> aggregates() {
    std::lock_guard lock(state().mutex);
    return state().aggregates;
}
std::vector<IOProcRecord> ioProcs() {
    std::lock_guard lock(state().mutex);
    std::vector<IOProcRecord> result;
    for (const auto& p : state().ioProcs) result.push_back(p.record);
    return result;
}
std::vector<std::pair<ObjectID, std::uint32_t>> listeners() {
    std::lock_guard lock(state().mutex);
    std::vector<std::pair<ObjectID, std::uint32_t>> result;
    for (const auto& l : state().listeners) result.emplace_back(l.object, l.selector);
    return result;
}

BufferList::BufferList(const std::vector<Buffer>& buffers) {
    const auto count = static_cast<std::uint32_t>(buffers.size());
    header_.assign((platform::audioBufferListSize(count) + 7) / 8, 0);
    auto* list = reinterpret_cast<platform::AudioBufferList*>(header_.data());
    list->numberBuffers = count;
    platform::AudioBuffer* first = list->buffers;
    storage_.resize(buffers.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        const Buffer& b = buffers[i];
        const std::uint32_t bytes = b.byteSize.value_or(static_cast<std::uint32_t>(b.samples.size() * sizeof(float)));
        std::vector<float>& data = storage_[i];
        data = b.samples;
        data.resize(std::max<std::size_t>(data.size(), (bytes + sizeof(float) - 1) / sizeof(float)), 0.0f);
        first[i].numberChannels = b.channels;
        first[i].dataByteSize = bytes;
        first[i].data = b.nullData ? nullptr : static_cast<void*>(data.data());
    }
}

const platform::AudioBufferList& BufferList::list() const {
    return *reinterpret_cast<const platform::AudioBufferList*>(header_.data());
}

void changeTapFormat(platform::StreamFormat format) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.tapFormat = format;
    for (const TapRecord& tap : s.taps)
        if (!tap.destroyed) detail::queueListeners(s, tap.id, platform::kTapFormat);
    for (const AggregateRecord& aggregate : s.aggregates)
        if (!aggregate.destroyed) detail::queueListeners(s, aggregate.id, platform::kNominalSampleRate);
}

void skipSampleTime(std::uint64_t frames) {
    std::lock_guard lock(state().mutex);
    state().pendingSkip += frames;
}

void setClockFast(double ppm) {
    std::lock_guard lock(state().mutex);
    state().clockFastPpm = ppm;
}

void overload(std::uint64_t frames) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.pendingSkip += frames;
    for (const AggregateRecord& aggregate : s.aggregates)
        if (!aggregate.destroyed) detail::queueListeners(s, aggregate.id, platform::kProcessorOverload);
}

void stallIO(std::chrono::milliseconds duration) {
    std::lock_guard lock(state().mutex);
    state().stalledUntil = std::chrono::steady_clock::now() + duration;
}

bool killAggregate() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (auto it = s.aggregates.rbegin(); it != s.aggregates.rend(); ++it) {
        if (it->destroyed || it->dead) continue;
        it->dead = true;
        for (detail::IOProc& proc : s.ioProcs)
            if (proc.record.device == it->id) proc.record.running = false;
        detail::queueListeners(s, it->id, platform::kDeviceIsAlive);
        return true;
    }
    return false;
}

void restartService(std::vector<Process> processes) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (TapRecord& tap : s.taps) tap.destroyed = true;
    for (AggregateRecord& aggregate : s.aggregates) aggregate.destroyed = true;
    for (detail::IOProc& proc : s.ioProcs) {
        proc.record.destroyed = true;
        proc.record.running = false;
    }
    detail::setProcessList(s, std::move(processes));
    std::vector<detail::Listener> restarted;
    for (detail::Listener& listener : s.listeners)
        if (listener.object == kSystemObject && listener.selector == platform::kServiceRestarted)
            restarted.push_back(std::move(listener));
    s.listeners.clear();
    for (detail::Listener& listener : restarted) platform::mainQueueAsync(std::move(listener.task));
    s.changed.notify_all();
}

bool deliverInput(const std::vector<Buffer>& buffers, bool evenIfStopped) {
    auto list = std::make_shared<const BufferList>(buffers);
    auto& s = state();
    std::shared_ptr<platform::SerialQueue> queue;
    platform::IOCallback callback;
    platform::AudioTimeStamp time;
    bool stalled = false;
    {
        std::lock_guard lock(s.mutex);
        for (auto it = s.ioProcs.rbegin(); it != s.ioProcs.rend(); ++it) {
            if (it->record.destroyed) continue;
            if (!it->record.running && !evenIfStopped) continue;
            queue = it->queue;
            callback = it->callback;
            // The cycle's input time; the proc's clock then moves on by its frames.
            const double rate = s.tapFormat.sampleRate > 0 ? s.tapFormat.sampleRate : 48000.0;
            const double nsecPerFrame = 1e9 / rate / (1 + s.clockFastPpm * 1e-6);
            const auto nsecOf = [nsecPerFrame](std::uint64_t frames) {
                return static_cast<std::int64_t>(static_cast<double>(frames) * nsecPerFrame);
            };
            if (!it->clockStarted) {
                it->clockStarted = true;
                it->hostNsec = platform::monotonicNsec();
            }
            it->sampleTime += s.pendingSkip;
            it->hostNsec += nsecOf(s.pendingSkip);
            s.pendingSkip = 0;
            time.sampleTime = static_cast<double>(it->sampleTime);
            time.hostTime = static_cast<std::uint64_t>(it->hostNsec);
            time.rateScalar = 1.0;
            time.flags = platform::kTimeStampSampleTimeValid | platform::kTimeStampHostTimeValid |
                         platform::kTimeStampRateScalarValid;
            std::uint64_t frames = 0;
            if (!buffers.empty()) {
                const Buffer& first = buffers.front();
                const std::uint64_t bytes = first.byteSize ? *first.byteSize : first.samples.size() * sizeof(float);
                frames = bytes / (sizeof(float) * std::max<std::uint32_t>(first.channels, 1));
            }
            it->sampleTime += frames;
            it->hostNsec += nsecOf(frames);
            stalled = std::chrono::steady_clock::now() < s.stalledUntil;
            break;
        }
        if (!queue) return false;
        if (stalled) return true;  // the clock moved on; the callback is not called
        ++s.pendingDeliveries;
    }
    platform::serialAsync(*queue, [list, time, callback = std::move(callback)] {
        if (callback) callback(time, list->list());
        auto& st = state();
        std::lock_guard lock(st.mutex);
        --st.pendingDeliveries;
        st.changed.notify_all();
    });
    return true;
}

bool waitForIO(std::chrono::milliseconds timeout) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&s] { return s.pendingDeliveries == 0; });
}

bool waitForDeviceStart(std::chrono::milliseconds timeout) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&s] {
        return std::any_of(s.ioProcs.begin(), s.ioProcs.end(),
                           [](const detail::IOProc& p) { return p.record.running && !p.record.destroyed; });
    });
}

std::vector<std::string> journal() {
    std::lock_guard lock(state().mutex);
    return state().journal;
}

std::vector<std::string> journalWithoutReads() {
    std::lock_guard lock(state().mutex);
    std::vector<std::string> result;
    for (const auto& entry : state().journal)
        if (!isRead(entry)) result.push_back(entry);
    return result;
}

void keepJournal(bool keep) {
    std::lock_guard lock(state().mutex);
    state().keepJournal = keep;
}

void setJournalFile(const std::string& path) {
    std::lock_guard lock(state().mutex);
    auto& s = state();
    if (s.journalFd >= 0) ::close(s.journalFd);
    s.journalFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
}

}  // namespace vesko::sim
