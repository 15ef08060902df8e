#include "platform/coreaudio/property_reads.h"

namespace vesko {

platform::PropertyAddress address(std::uint32_t selector, std::uint32_t scope) {
    return platform::PropertyAddress{selector, scope, platform::kElementMain};
}

std::optional<std::string> readString(platform::ObjectID object, std::uint32_t selector) {
    std::optional<std::string> text;
    if (platform::copyStringProperty(object, address(selector), &text) != 0) return std::nullopt;
    return text;
}

}  // namespace vesko
