#include "common/output.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <system_error>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

#include "common/event_writer.h"

namespace vesko {

namespace detail {
WriteFunction writeFunction = &::write;
PollFunction pollFunction = &::poll;
}

std::int64_t writeSome(int descriptor, const void* bytes, std::int64_t length) {
    if (length <= 0) return 0;
    const char* next = static_cast<const char*>(bytes);
    std::int64_t written = 0;
    while (written < length) {
        ssize_t n = detail::writeFunction(descriptor, next + written, static_cast<std::size_t>(length - written));
        if (n > 0) {
            written += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A parent may hand over a non-blocking pipe: wait as a blocking one would. Whatever
            // poll reports (even an error or a hang-up), the next write tells.
            pollfd writable{descriptor, POLLOUT, 0};
            detail::pollFunction(&writable, 1, -1);
        } else {
            if (n == 0) errno = EIO;
            return written;
        }
    }
    return written;
}

bool writeAll(int descriptor, const void* bytes, std::int64_t length) {
    return length <= 0 || writeSome(descriptor, bytes, length) == length;
}

void writeAll(int descriptor, std::string_view bytes) {
    if (bytes.empty()) return;
    writeAll(descriptor, bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

namespace {
// nlohmann writes a non-finite float as null; the line would then lie, so refuse it instead.
bool allFinite(const nlohmann::json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& item : value) {
            if (!allFinite(item)) return false;
        }
    }
    return true;
}
}  // namespace

std::string eventLine(const nlohmann::json& object) {
    if (!allFinite(object)) return {};
    try {
        std::string line = object.dump();
        line.push_back('\n');
        return line;
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

namespace {
// Set once at start-up, never destroyed: exit() may run while its thread is in a write.
std::atomic<EventWriter*> stderrWriter{nullptr};
}  // namespace

void emit(const nlohmann::json& object, int to) {
    EventWriter* writer = to == 2 ? stderrWriter.load(std::memory_order_acquire) : nullptr;
    if (writer)
        writer->post(object);
    else
        writeAll(to, eventLine(object));
}

bool startEventWriter() {
    if (stderrWriter.load(std::memory_order_acquire)) return true;
    auto* writer = new EventWriter(2);
    if (!writer->start()) {
        const int saved = errno;
        delete writer;
        errno = saved;
        return false;
    }
    stderrWriter.store(writer, std::memory_order_release);
    return true;
}

bool flushEventLines(std::chrono::milliseconds limit) {
    EventWriter* writer = stderrWriter.load(std::memory_order_acquire);
    return writer ? writer->flush(limit) : true;
}

namespace {
[[noreturn]] void failUncaught() {
    std::int64_t status = -ENOMEM;
    try {
        if (std::exception_ptr pending = std::current_exception()) std::rethrow_exception(pending);
    } catch (const std::system_error& e) {
        status = -e.code().value();
    } catch (...) {
    }
    // Written at once, not queued: the writer may be what failed. Built without allocating.
    char line[96];
    const int length = std::snprintf(line, sizeof line,
                                     "{\"event\":\"error\",\"message\":\"out of resources\",\"status\":%lld}\n",
                                     static_cast<long long>(status));
    // One write, not writeAll: a full non-blocking stderr must not be waited for on the way out.
    if (length > 0)
        static_cast<void>(detail::writeFunction(
            2, line, static_cast<std::size_t>(std::min<int>(length, static_cast<int>(sizeof line) - 1))));
    std::_Exit(1);
}
}  // namespace

void failOnUncaughtException() { std::set_terminate(failUncaught); }

void fail(const std::string& message, std::int32_t status) {
    emit({{"event", "error"}, {"message", message}, {"status", static_cast<std::int64_t>(status)}}, 2);
    flushEventLines(kExitFlush);
    std::exit(1);
}

}  // namespace vesko
