// The seam's audio system over the simulator's state. Each call journals itself, then answers
// from the state as Core Audio would: a fixed-size property needs room for its value, a list
// property fills what fits and writes back the bytes it filled.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/sim/sim_state.h"
#include "platform/valid_utf8.h"

namespace vesko::platform {

using sim::detail::State;
using sim::detail::state;

namespace {

std::string idList(const std::vector<ObjectID>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) text += ",";
        text += std::to_string(ids[i]);
    }
    return text + "]";
}

std::string on(ObjectID object, const PropertyAddress& address) {
    return " " + std::to_string(object) + " " + sim::selectorText(address.selector);
}

// Runs one seam call: an injected failure first, else `body`, which answers with a status and may
// add the created id to the journal entry ("-> 101"). The entry is journaled after the answer;
// `args` is text, or a callable giving it, only called when the journal is kept.
template <class Args, class Body>
Status journaled(State& s, sim::Op op, const Args& args, Body&& body) {
    Status status = sim::detail::injectedFailure(s, op);
    std::string result;
    if (status == 0) status = body(result);
    if (status == 0) sim::detail::changeListAfter(s, op);
    if (!sim::detail::journaling(s)) return status;
    std::string entry = sim::opName(op);
    if constexpr (std::is_invocable_v<Args>)
        entry += args();
    else
        entry += args;
    entry += result;
    if (status != 0) entry += " fails " + std::to_string(status);
    sim::detail::record(s, std::move(entry));
    return status;
}

sim::PropertyFault propertyFault(const State& s, ObjectID object, std::uint32_t selector) {
    auto it = s.propertyFaults.find({object, selector});
    return it == s.propertyFaults.end() ? sim::PropertyFault{} : it->second;
}

sim::TapRecord* liveTap(State& s, ObjectID id) {
    for (auto& t : s.taps)
        if (t.id == id && !t.destroyed) return &t;
    return nullptr;
}

sim::AggregateRecord* liveAggregate(State& s, ObjectID id) {
    for (auto& a : s.aggregates)
        if (a.id == id && !a.destroyed) return &a;
    return nullptr;
}

sim::detail::IOProc* liveIOProc(State& s, ObjectID device, IOProcID id) {
    for (auto& p : s.ioProcs)
        if (p.record.id == id && p.record.device == device && !p.record.destroyed) return &p;
    return nullptr;
}

// A fresh id for a created object: never the system object's, never a listed process's.
ObjectID newObjectId(State& s) {
    for (;;) {
        const ObjectID id = ++s.lastCreatedId;
        if (!sim::detail::findProcess(s, id)) return id;
    }
}

// The byte size of a fixed-size or list property; nullopt when the object has no such property.
std::optional<std::uint32_t> propertySize(State& s, ObjectID object, std::uint32_t selector) {
    if (object == sim::kSystemObject) {
        if (selector == kProcessObjectList) return static_cast<std::uint32_t>(s.processes.size() * sizeof(ObjectID));
        return std::nullopt;
    }
    if (sim::detail::findProcess(s, object)) {
        if (selector == kProcessPID || selector == kProcessIsRunningInput) return 4;
        if (selector == kProcessBundleID) return 8;
        return std::nullopt;
    }
    if (liveTap(s, object)) {
        if (selector == kTapFormat) return static_cast<std::uint32_t>(sizeof(StreamFormat));
        if (selector == kTapDescription) return 8;
        return std::nullopt;
    }
    if (liveAggregate(s, object)) {
        if (selector == kDeviceIsAlive) return 4;
        if (selector == kNominalSampleRate) return 8;
        return std::nullopt;
    }
    return std::nullopt;
}

bool knownObject(State& s, ObjectID object) {
    return object == sim::kSystemObject || sim::detail::findProcess(s, object) || liveTap(s, object) ||
           liveAggregate(s, object);
}

Status missing(State& s, ObjectID object) { return knownObject(s, object) ? sim::kUnknownProperty : sim::kBadObject; }

Status copyFixed(std::uint32_t* ioSize, void* outData, const void* value, std::uint32_t size) {
    if (!ioSize || !outData || *ioSize < size) return sim::kBadPropertySize;
    std::memcpy(outData, value, size);
    *ioSize = size;
    return 0;
}

}  // namespace

TapDescriptionRef makeMonoGlobalTapExcluding(const std::vector<ObjectID>& processes) {
    auto description = std::make_shared<TapDescription>();
    description->processes = processes;
    description->mono = true;
    description->global = true;
    return description;
}
void tapDescriptionSetUUID(TapDescription& description, const std::string& uuid) { description.uuid = uuid; }
void tapDescriptionSetName(TapDescription& description, const std::string& name) { description.name = name; }
void tapDescriptionSetPrivate(TapDescription& description, bool isPrivate) { description.isPrivate = isPrivate; }
void tapDescriptionSetMuteBehavior(TapDescription& description, std::int32_t behavior) {
    description.muteBehavior = behavior;
}
std::string tapDescriptionUUID(const TapDescription& description) { return description.uuid; }
void tapDescriptionSetProcesses(TapDescription& description, const std::vector<ObjectID>& processes) {
    description.processes = processes;
}

Status getPropertyDataSize(ObjectID object, const PropertyAddress& address, std::uint32_t* outSize) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return journaled(s, sim::Op::GetPropertyDataSize, [&] { return on(object, address); }, [&](std::string&) -> Status {
        const sim::PropertyFault fault = propertyFault(s, object, address.selector);
        if (fault.status != 0) return fault.status;
        const std::optional<std::uint32_t> size = propertySize(s, object, address.selector);
        if (!size) return missing(s, object);
        *outSize = fault.zeroSize ? 0 : *size;
        if (object == sim::kSystemObject && address.selector == kProcessObjectList && s.listAfterSizeQuery) {
            sim::detail::setProcessList(s, std::move(*s.listAfterSizeQuery));
            s.listAfterSizeQuery.reset();
        }
        return 0;
    });
}

Status getPropertyData(ObjectID object, const PropertyAddress& address, std::uint32_t* ioSize, void* outData) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return journaled(s, sim::Op::GetPropertyData, [&] { return on(object, address); }, [&](std::string&) -> Status {
        const sim::PropertyFault fault = propertyFault(s, object, address.selector);
        if (fault.status != 0) return fault.status;
        if (object == sim::kSystemObject && address.selector == kProcessObjectList) {
            if (!ioSize || (*ioSize > 0 && !outData)) return sim::kBadPropertySize;
            const std::size_t fits = std::min<std::size_t>(*ioSize / sizeof(ObjectID), s.processes.size());
            auto* ids = static_cast<ObjectID*>(outData);
            for (std::size_t i = 0; i < fits; ++i) ids[i] = s.processes[i].object;
            *ioSize = static_cast<std::uint32_t>(fits * sizeof(ObjectID));
            return 0;
        }
        if (const sim::Process* p = sim::detail::findProcess(s, object)) {
            if (address.selector == kProcessPID) return copyFixed(ioSize, outData, &p->pid, 4);
            if (address.selector == kProcessIsRunningInput) return copyFixed(ioSize, outData, &p->runningInput, 4);
            return missing(s, object);  // 'pbid' is read with copyStringProperty
        }
        if (liveTap(s, object) && address.selector == kTapFormat)
            return copyFixed(ioSize, outData, &s.tapFormat, sizeof(StreamFormat));
        if (const sim::AggregateRecord* aggregate = liveAggregate(s, object)) {
            const std::uint32_t alive = aggregate->dead ? 0 : 1;
            if (address.selector == kDeviceIsAlive) return copyFixed(ioSize, outData, &alive, 4);
            if (address.selector == kNominalSampleRate) return copyFixed(ioSize, outData, &s.tapFormat.sampleRate, 8);
        }
        return missing(s, object);
    });
}

Status copyStringProperty(ObjectID object, const PropertyAddress& address, std::optional<std::string>* out) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return journaled(s, sim::Op::CopyStringProperty, [&] { return on(object, address); }, [&](std::string&) -> Status {
        const sim::PropertyFault fault = propertyFault(s, object, address.selector);
        if (fault.status != 0) return fault.status;
        const sim::Process* p = sim::detail::findProcess(s, object);
        if (!p || address.selector != kProcessBundleID) return missing(s, object);
        if (fault.nullString || !p->bundle)
            *out = std::nullopt;
        else
            *out = toValidUtf8(*p->bundle);
        return 0;
    });
}

Status setTapDescription(ObjectID tap, const PropertyAddress& address, TapDescription& description) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const std::string args = " " + std::to_string(tap) + " " + idList(description.processes);
    return journaled(s, sim::Op::SetTapDescription, args, [&](std::string&) -> Status {
        const sim::PropertyFault fault = propertyFault(s, tap, address.selector);
        if (fault.status != 0) return fault.status;
        sim::TapRecord* record = liveTap(s, tap);
        if (!record) return sim::kBadObject;
        if (address.selector != kTapDescription) return sim::kUnknownProperty;
        record->descriptionWrites.push_back(description);
        return 0;
    });
}

Status createProcessTap(TapDescription& description, ObjectID* outTap) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return journaled(s, sim::Op::CreateProcessTap, " " + idList(description.processes), [&](std::string& result) -> Status {
        const ObjectID id = newObjectId(s);
        s.taps.push_back({id, description, {}, false});
        *outTap = id;
        result = " -> " + std::to_string(id);
        return 0;
    });
}

Status destroyProcessTap(ObjectID tap) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return journaled(s, sim::Op::DestroyProcessTap, " " + std::to_string(tap), [&](std::string&) -> Status {
        sim::TapRecord* record = liveTap(s, tap);
        if (!record) return sim::kBadObject;
        record->destroyed = true;
        return 0;
    });
}

Status createAggregateDevice(const AggregateDeviceDescription& description, ObjectID* outDevice) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return journaled(s, sim::Op::CreateAggregateDevice, "", [&](std::string& result) -> Status {
        const ObjectID id = newObjectId(s);
        s.aggregates.push_back({id, description, false});
        *outDevice = id;
        result = " -> " + std::to_string(id);
        return 0;
    });
}

Status destroyAggregateDevice(ObjectID device) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return journaled(s, sim::Op::DestroyAggregateDevice, " " + std::to_string(device), [&](std::string&) -> Status {
        sim::AggregateRecord* record = liveAggregate(s, device);
        if (!record) return sim::kBadObject;
        record->destroyed = true;
        return 0;
    });
}

Status createIOProc(IOProcID* outProc, ObjectID device, std::shared_ptr<SerialQueue> queue, IOCallback callback) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return journaled(s, sim::Op::CreateIOProc, " " + std::to_string(device), [&](std::string& result) -> Status {
        if (!liveAggregate(s, device)) return sim::kBadDevice;
        const IOProcID id = ++s.lastIOProcId;
        sim::detail::IOProc proc;
        proc.record = {id, device, queue.get(), false, false};
        proc.queue = std::move(queue);
        proc.callback = std::move(callback);
        s.ioProcs.push_back(std::move(proc));
        *outProc = id;
        result = " -> " + std::to_string(id);
        return 0;
    });
}

namespace {
// destroyIOProc, deviceStart and deviceStop: the same lookup, then `change` on the proc.
template <class Change>
Status onIOProc(sim::Op op, ObjectID device, IOProcID proc, Change&& change) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return journaled(s, op, " " + std::to_string(device) + " " + std::to_string(proc), [&](std::string&) -> Status {
        sim::detail::IOProc* p = liveIOProc(s, device, proc);
        if (!p) return sim::kBadDevice;
        change(p->record);
        s.changed.notify_all();
        return 0;
    });
}
}  // namespace

Status destroyIOProc(ObjectID device, IOProcID proc) {
    return onIOProc(sim::Op::DestroyIOProc, device, proc, [](sim::IOProcRecord& r) {
        r.destroyed = true;
        r.running = false;
    });
}

Status deviceStart(ObjectID device, IOProcID proc) {
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        if (sim::detail::IOProc* p = liveIOProc(s, device, proc); p && !p->clockStarted) {
            p->clockStarted = true;
            p->hostNsec = monotonicNsec();
        }
    }
    return onIOProc(sim::Op::DeviceStart, device, proc, [](sim::IOProcRecord& r) { r.running = true; });
}

Status deviceStop(ObjectID device, IOProcID proc) {
    return onIOProc(sim::Op::DeviceStop, device, proc, [](sim::IOProcRecord& r) { r.running = false; });
}

// The simulator's host time is monotonicNsec()'s own.
std::int64_t hostTimeToNsec(std::uint64_t hostTime) noexcept { return static_cast<std::int64_t>(hostTime); }

Status addPropertyListener(ObjectID object, const PropertyAddress& address, Task listener) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return journaled(s, sim::Op::AddPropertyListener, [&] { return on(object, address); }, [&](std::string&) -> Status {
        if (!knownObject(s, object)) return sim::kBadObject;
        s.listeners.push_back({object, address.selector, std::move(listener)});
        return 0;
    });
}

}  // namespace vesko::platform

namespace vesko::platform {

Status useOwnNotificationThread() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return journaled(s, sim::Op::UseOwnNotificationThread, "", [](std::string&) -> Status { return 0; });
}

}  // namespace vesko::platform
