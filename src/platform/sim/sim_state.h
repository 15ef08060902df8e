#pragma once
// The simulator's state, shared by its control side and its seam functions. Internal.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/sim/simulator.h"

namespace vesko::sim::detail {

struct OpFault {
    Status status = 0;
    int skip = 0;
    int count = -1;
    int calls = 0;
};

struct IOProc {
    IOProcRecord record;
    // The proc's clock: the next cycle's sample time, and its host time (monotonicNsec's base), set
    // at the first start; host time advances with the frames delivered, at the tap's rate.
    std::uint64_t sampleTime = 0;
    std::int64_t hostNsec = 0;
    bool clockStarted = false;
    std::shared_ptr<platform::SerialQueue> queue;  // retained, as Core Audio retains its queue
    platform::IOCallback callback;
};

struct Listener {
    ObjectID object;
    std::uint32_t selector;
    platform::Task task;
};

struct State {
    std::mutex mutex;
    std::condition_variable changed;  // device starts, IO deliveries done

    platform::SystemVersion version{14, 2, 0};
    bool versionTestPasses = true;
    std::string permission = "granted";
    int permissionAsks = 0;
    std::vector<std::string> uuids;
    std::set<std::int32_t> sameProgramPids;
    std::string programBundle;

    std::vector<Process> processes;  // set only through setProcessList
    std::unordered_map<ObjectID, std::size_t> processIndex;  // object -> position in processes
    std::optional<std::vector<Process>> listAfterSizeQuery;
    std::vector<std::pair<Op, std::vector<Process>>> listAfterCall;  // in the order given

    std::map<Op, OpFault> opFaults;
    std::map<std::pair<ObjectID, std::uint32_t>, PropertyFault> propertyFaults;

    platform::StreamFormat tapFormat = defaultTapFormat();
    std::vector<TapRecord> taps;
    std::vector<AggregateRecord> aggregates;
    std::vector<IOProc> ioProcs;
    std::vector<Listener> listeners;
    ObjectID lastCreatedId = 100;
    platform::IOProcID lastIOProcId = 0;
    int pendingDeliveries = 0;
    std::uint64_t pendingSkip = 0;  // frames the next delivery's sample time jumps ahead
    double clockFastPpm = 0;        // how much faster than the host clock the devices' clocks run
    std::chrono::steady_clock::time_point stalledUntil{};  // deliveries before it are not made

    std::vector<std::string> journal;
    bool keepJournal = true;
    int journalFd = -1;
};

// Never destroyed: the program ends with exit() while other threads may still call in.
State& state();

// Caller holds the lock.
void record(State& s, std::string entry);
// Caller holds the lock. Counts the call; the injected status for it, or 0.
Status injectedFailure(State& s, Op op);
// Caller holds the lock. Queues every listener of (object, selector) on the main queue.
void queueListeners(State& s, ObjectID object, std::uint32_t selector);
// Caller holds the lock. True when journal entries are wanted (in memory or in the file).
inline bool journaling(const State& s) { return s.keepJournal || s.journalFd >= 0; }
// Caller holds the lock. Replaces the process list and its index.
void setProcessList(State& s, std::vector<Process> processes);
// Caller holds the lock. `op` has just succeeded: makes the first list change waiting for it.
void changeListAfter(State& s, Op op);
// Caller holds the lock.
const Process* findProcess(const State& s, ObjectID object);

}  // namespace vesko::sim::detail
