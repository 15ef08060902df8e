#pragma once
// The 36-character upper-case text form of a UUID: hex digits in groups of 8-4-4-4-12.
// (std::regex is avoided: GCC 12 warns falsely in it under AddressSanitizer.)
#include <string>

namespace vesko::testing {

inline bool isUuidText(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace vesko::testing
