#include "app/arguments.h"

namespace vesko {

std::vector<std::string> parseExcludes(std::span<const std::string> arguments) {
    std::vector<std::string> result;
    std::size_t i = 0;
    const std::size_t n = arguments.size();
    while (i < n) {
        if (arguments[i] == "--exclude-bundle" && i + 1 < n) {
            const std::string& value = arguments[i + 1];
            i += 2;
            if (!value.empty()) result.push_back(value);
        } else {
            i += 1;
        }
    }
    return result;
}

}  // namespace vesko
