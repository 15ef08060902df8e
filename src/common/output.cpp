#include "common/output.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace vesko {

namespace detail {
WriteFunction writeFunction = &::write;
}

bool writeAll(int descriptor, const void* bytes, std::int64_t length) {
    if (length <= 0) return true;
    const char* next = static_cast<const char*>(bytes);
    std::int64_t written = 0;
    while (written < length) {
        ssize_t n = detail::writeFunction(descriptor, next + written, static_cast<std::size_t>(length - written));
        if (n > 0) {
            written += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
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

void emit(const nlohmann::json& object, int to) { writeAll(to, eventLine(object)); }

void fail(const std::string& message, std::int32_t status) {
    emit({{"event", "error"}, {"message", message}, {"status", static_cast<std::int64_t>(status)}}, 2);
    std::exit(1);
}

}  // namespace vesko
