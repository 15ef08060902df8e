// The platform-neutral parts of the macOS platform: the version test, the permission answer and
// the text of Core Foundation strings.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/macos/permission_answer.h"
#include "platform/macos/utf16_text.h"
#include "platform/macos/version_gate.h"

namespace vesko::platform::macos {
namespace {

struct VersionCase {
    SystemVersion running;
    bool passes;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.running.major << "." << c.running.minor << "." << c.running.patch << (c.passes ? " passes" : " fails");
}

class VersionGate : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionGate, ProcessTapsFrom14_2_0) {
    const VersionCase& c = GetParam();
    EXPECT_EQ(isAtLeast(c.running, kFirstWithProcessTaps), c.passes);
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionGate,
                         ::testing::Values(VersionCase{{14, 2, 0}, true}, VersionCase{{14, 2, 1}, true},
                                           VersionCase{{14, 10, 0}, true},  // numbers, not text
                                           VersionCase{{15, 0, 0}, true}, VersionCase{{26, 0, 0}, true},
                                           VersionCase{{14, 1, 9}, false}, VersionCase{{14, 1, 99}, false},
                                           VersionCase{{13, 9, 9}, false}, VersionCase{{13, 99, 99}, false},
                                           VersionCase{{0, 0, 0}, false}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                             const SystemVersion& v = info.param.running;
                             return "v" + std::to_string(v.major) + "_" + std::to_string(v.minor) + "_" +
                                    std::to_string(v.patch);
                         });

TEST(PermissionAnswer, OnlyZeroAndOneAreKnown) {
    const struct {
        std::int64_t preflight;
        const char* answer;
    } cases[] = {{0, "granted"}, {1, "denied"}, {2, "unknown"}, {-1, "unknown"}, {3, "unknown"},
                 {std::int64_t{1} << 32, "unknown"}};
    for (const auto& c : cases) EXPECT_EQ(permissionFromPreflight(c.preflight), c.answer) << c.preflight;
}

TEST(Utf16Text, EncodesEveryRangeAndReplacesUnpairedSurrogates) {
    const struct {
        std::vector<std::uint16_t> units;
        std::string utf8;
    } cases[] = {
        {{}, ""},
        {{'u', 's', '.', 'z', 'o', 'o', 'm'}, "us.zoom"},
        {{0x00E9}, "\xC3\xA9"},                     // two bytes
        {{0x07FF, 0x0800}, "\xDF\xBF\xE0\xA0\x80"},  // the two-/three-byte edge
        {{0xFFFF}, "\xEF\xBF\xBF"},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},  // a pair: U+1F600
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
        {{0xD83D}, "\xEF\xBF\xBD"},              // high surrogate at the end
        {{0xD83D, 'a'}, "\xEF\xBF\xBD" "a"},     // high surrogate before a non-surrogate
        {{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
        {{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // the second high one pairs
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8FromUtf16(c.units), c.utf8) << ::testing::PrintToString(c.units);
    }
}

}  // namespace
}  // namespace vesko::platform::macos
