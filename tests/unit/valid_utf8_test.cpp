#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/valid_utf8.h"

namespace vesko::platform {
namespace {

const std::string R = "\xEF\xBF\xBD";

struct Utf8Case {
    const char* name;
    std::string in;
    std::string out;
};

class ToValidUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(ToValidUtf8, KeepsValidTextAndReplacesEachBadByte) {
    const std::string text = toValidUtf8(GetParam().in);
    EXPECT_EQ(text, GetParam().out);
    EXPECT_NO_THROW((void)nlohmann::json(text).dump());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToValidUtf8,
    ::testing::Values(Utf8Case{"Empty", "", ""},
                      Utf8Case{"Ascii", "com.example.app", "com.example.app"},
                      Utf8Case{"ControlAndNul", std::string("a\0\n\x1f", 4), std::string("a\0\n\x1f", 4)},
                      Utf8Case{"TwoThreeFourByte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA4", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA4"},
                      Utf8Case{"LoneContinuation", "a\x80z", "a" + R + "z"},
                      Utf8Case{"Overlong", "\xC0\xAF", R + R},
                      Utf8Case{"Surrogate", "\xED\xA0\x80", R + R + R},
                      Utf8Case{"AboveMax", "\xF4\x90\x80\x80", R + R + R + R},
                      Utf8Case{"TruncatedAtEnd", "ab\xE2\x82", "ab" + R + R},
                      Utf8Case{"Latin1", "caf\xE9!", "caf" + R + "!"},
                      Utf8Case{"ByteFF", "\xFF", R}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vesko::platform
