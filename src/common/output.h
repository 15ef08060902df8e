#pragma once
// Every byte the program writes goes through here.
//
// writeAll keeps no state and takes no lock: any thread may call it, and it is on the sample path.
// emit and fail run on the main thread. Once startEventWriter() has run, event lines for stderr
// leave through a writer thread of their own (event_writer.h): emit never waits for the parent.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <poll.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace vesko {

// Writes all `length` bytes from `bytes` to `descriptor`, continuing partial writes, retrying
// EINTR, and waiting (poll) while a non-blocking descriptor would block; gives up (false) on a zero
// return or any other error. length <= 0 makes no call.
bool writeAll(int descriptor, const void* bytes, std::int64_t length);
// The same, but says how far it got: the bytes written, all `length` of them unless a write
// failed, when errno says why (EIO for a write that wrote nothing and gave no error).
std::int64_t writeSome(int descriptor, const void* bytes, std::int64_t length);
// The same over a byte buffer; an empty buffer makes no call; the result is dropped.
void writeAll(int descriptor, std::string_view bytes);

// One event line: `object` as compact JSON, then one newline, in one writeAll. An object that
// cannot be serialised (non-finite float, text that is not UTF-8) writes nothing. Lines for stderr
// go to the event writer once it runs (queued, in order; warnings merged when stderr stays full).
void emit(const nlohmann::json& object, int to = 2);

// Main thread, at start-up, once. From now on stderr's event lines are written by a thread of
// their own. False (errno set) when that thread cannot be created: lines are then written at once.
bool startEventWriter();

// Any thread. Waits at most `limit` for the event lines emitted so far to be written; true if they
// were (or there is no writer thread).
bool flushEventLines(std::chrono::milliseconds limit);

// How long the last lines may take to leave before the process ends: a parent that reads its
// stderr at all gets them, one that never reads does not hold the exit up.
inline constexpr std::chrono::milliseconds kExitFlush{1000};

// Main thread, at start-up. An exception nothing caught (memory or a thread that could not be had
// deep in a library) ends the process as fail does, with "out of resources" and the negative errno
// (ENOMEM for memory), instead of the runtime's own text and an abort.
void failOnUncaughtException();

// The error event on stderr, then exit status 1 once it is written (or kExitFlush has passed).
// Runs no cleanup.
[[noreturn]] void fail(const std::string& message, std::int32_t status = 0);

// The event line for `object`, newline included, or empty when it cannot be serialised.
std::string eventLine(const nlohmann::json& object);

namespace detail {
// The write call writeAll uses; tests replace it to model odd descriptors.
using WriteFunction = ssize_t (*)(int, const void*, std::size_t);
extern WriteFunction writeFunction;
// The wait for a would-block descriptor to take bytes again, poll()'s shape; replaced alongside.
using PollFunction = int (*)(pollfd*, nfds_t, int);
extern PollFunction pollFunction;
}  // namespace detail

}  // namespace vesko
