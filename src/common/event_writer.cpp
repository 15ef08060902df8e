/*
 * Queues event lines under a mutex for one thread that writes them with the lock released. Until
 * start succeeds, post writes directly instead. posted_ and written_ count queue entries, which is
 * how flush knows when its lines are through; changed_ wakes both the writer and those flushing.
 */
#include "common/event_writer.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/output.h"

namespace vesko {

EventWriter::EventWriter(int descriptor, std::size_t capacity)
    : descriptor_(descriptor), capacity_(std::max<std::size_t>(capacity, 1)) {}

EventWriter::~EventWriter() {
    {
        // Set under the lock, so serve cannot miss it between testing its condition and going to
        // sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool EventWriter::start() {
    try {
        thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error& e) {
        errno = e.code().value();
        return false;
    }
    // Read without the mutex by post and flush, so start has to come before other threads use
    // them.
    running_ = true;
    return true;
}

std::string EventWriter::render(const Entry& entry) {
    if (entry.count <= 1) return entry.line;
    nlohmann::json counted = entry.object;
    counted["count"] = entry.count;
    return eventLine(counted);
}

void EventWriter::post(const nlohmann::json& object) {
    std::string line = eventLine(object);
    if (line.empty()) return;
    if (!running_) {
        writeAll(descriptor_, line);
        return;
    }
    // value() throws on JSON that is not an object, hence the check first.
    const bool warning = object.is_object() && object.value("event", "") == "warning";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (warning && waiting_.size() >= capacity_) {
            // Compares the line as first posted, which never carries a count, so a third duplicate
            // still matches. Merging leaves posted_ alone because no further line will be written.
            auto same = std::find_if(waiting_.begin(), waiting_.end(),
                                     [&line](const Entry& e) { return e.warning && e.line == line; });
            if (same != waiting_.end())
                ++same->count;
            else
                ++dropped_;
            return;
        }
        waiting_.push_back({object, std::move(line), 1, warning});
        ++posted_;
    }
    changed_.notify_all();
}

bool EventWriter::flush(std::chrono::milliseconds limit) {
    if (!running_) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    // The drop notice, not yet posted, is one more line to wait for.
    const std::uint64_t target = posted_ + (dropped_ > 0 ? 1 : 0);
    return changed_.wait_for(lock, limit, [&] { return written_ >= target; });
}

void EventWriter::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !waiting_.empty() || dropped_ > 0; });
        if (waiting_.empty() && dropped_ > 0) {
            // The backlog is out: say how many warnings did not fit in it.
            nlohmann::json notice = {{"event", "warning"}, {"message", "warnings dropped"}, {"status", 0},
                                     {"count", dropped_}};
            waiting_.push_back({notice, eventLine(notice), 1, false});
            dropped_ = 0;
            ++posted_;
        }
        // stopping_ counts only once the queue and the drop notice are out, so destruction loses
        // nothing queued.
        if (waiting_.empty()) {
            if (stopping_) return;
            continue;
        }
        // Rendered and removed under one lock, so no warning can merge into an entry whose count
        // is already fixed in its text.
        const std::string line = render(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        // Blocks for as long as the parent does not read; nothing else waits for it.
        writeAll(descriptor_, line);
        lock.lock();
        // Counted after the write, whatever its outcome, so a failing descriptor does not leave
        // flush waiting.
        ++written_;
        changed_.notify_all();
    }
}

}  // namespace vesko
