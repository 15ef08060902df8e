#pragma once
// The event lines' own writer: a thread that writes queued lines to one descriptor, in the order
// they were posted, so that a parent that stops reading stderr holds up nobody but this thread.
//
// Threads: post() and flush() from any thread (the main queue in practice); the writer thread
// only writes. post() never waits for the descriptor: it takes a short lock and returns.
//
// While the descriptor takes nothing, the queue is bounded: once `capacity` lines wait, a warning
// identical to one still waiting is merged into it (written once, with "count": how many), and any
// other warning is dropped and counted; a line saying how many were dropped follows the lines that
// were waiting. Lines that are not warnings (started, error) are always queued: there are few.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace vesko {

class EventWriter {
public:
    static constexpr std::size_t kDefaultCapacity = 64;

    explicit EventWriter(int descriptor, std::size_t capacity = kDefaultCapacity);
    // Waits (bounded by nothing) for the thread to finish writing what was posted: for tests; the
    // program's writer is never destroyed.
    ~EventWriter();
    EventWriter(const EventWriter&) = delete;
    EventWriter& operator=(const EventWriter&) = delete;

    // Starts the writer thread. False when it cannot be created (errno then says why): posted
    // lines are then written at once, by the caller, as before.
    bool start();

    // Any thread. `object` as one event line; an object that cannot be serialised writes nothing.
    void post(const nlohmann::json& object);

    // Any thread. Waits at most `limit` for every line posted so far to be written; true if they
    // were. Lines posted meanwhile are not waited for.
    bool flush(std::chrono::milliseconds limit);

private:
    struct Entry {
        nlohmann::json object;
        std::string line;     // object's line as first posted
        std::uint64_t count;  // 1, or more once identical warnings were merged into it
        bool warning;
    };
    static std::string render(const Entry& entry);
    void serve();

    const int descriptor_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> waiting_;      // guarded by mutex_
    std::uint64_t dropped_ = 0;      // guarded by mutex_: warnings neither queued nor merged
    std::uint64_t posted_ = 0;       // guarded by mutex_: lines posted, the drop notice included
    std::uint64_t written_ = 0;      // guarded by mutex_: lines the thread is done with
    bool stopping_ = false;          // guarded by mutex_
    bool running_ = false;
    std::thread thread_;
};

}  // namespace vesko
