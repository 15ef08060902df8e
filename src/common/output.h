#pragma once
// Every byte the program writes goes through here.
//
// writeAll keeps no state and takes no lock: any thread may call it, and it is on the sample path.
// emit and fail run on the main thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace vesko {

// Writes all `length` bytes from `bytes` to `descriptor`, continuing partial writes and retrying
// EINTR; gives up (false) on a zero return or any other error. length <= 0 makes no call.
bool writeAll(int descriptor, const void* bytes, std::int64_t length);
// The same over a byte buffer; an empty buffer makes no call; the result is dropped.
void writeAll(int descriptor, std::string_view bytes);

// One event line: `object` as compact JSON, then one newline, in one writeAll. An object that
// cannot be serialised (non-finite float, text that is not UTF-8) writes nothing.
void emit(const nlohmann::json& object, int to = 2);

// The error event on stderr, then exit status 1. Runs no cleanup.
[[noreturn]] void fail(const std::string& message, std::int32_t status = 0);

// The event line for `object`, newline included, or empty when it cannot be serialised.
std::string eventLine(const nlohmann::json& object);

namespace detail {
// The write call writeAll uses; tests replace it to model odd descriptors.
using WriteFunction = ssize_t (*)(int, const void*, std::size_t);
extern WriteFunction writeFunction;
}  // namespace detail

}  // namespace vesko
