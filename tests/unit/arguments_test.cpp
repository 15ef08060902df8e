#include <gtest/gtest.h>

#include "app/arguments.h"

namespace vesko {
namespace {

struct ExcludeCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> prefixes;
};

class ParseExcludes : public ::testing::TestWithParam<ExcludeCase> {};

TEST_P(ParseExcludes, GivesThePrefixesUnderstood) {
    EXPECT_EQ(parseExcludes(GetParam().arguments), GetParam().prefixes);
}

const std::string F = "--exclude-bundle";

INSTANTIATE_TEST_SUITE_P(
    Table, ParseExcludes,
    ::testing::Values(
        ExcludeCase{"None", {}, {}},
        ExcludeCase{"One", {F, "X"}, {"X"}},
        ExcludeCase{"TwoInOrder", {F, "X", F, "Y"}, {"X", "Y"}},
        ExcludeCase{"DuplicatesKept", {F, "X", F, "X"}, {"X", "X"}},
        ExcludeCase{"OthersSkipped", {"Z", F, "X", "Z"}, {"X"}},
        ExcludeCase{"FlagLast", {F}, {}},
        ExcludeCase{"FlagLastAfterOne", {F, "X", F}, {"X"}},
        ExcludeCase{"EmptyValueDropped", {F, "", "X"}, {}},
        ExcludeCase{"FlagAsValue", {F, F, "X"}, {F}},
        ExcludeCase{"BareValue", {"X"}, {}},
        ExcludeCase{"UpperCaseFlag", {"--EXCLUDE-BUNDLE", "X"}, {}},
        ExcludeCase{"JoinedWithEquals", {"--exclude-bundle=X"}, {}},
        ExcludeCase{"ValueTakenVerbatim", {F, " com.a ", F, "-x"}, {" com.a ", "-x"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vesko
