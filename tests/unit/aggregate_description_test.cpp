#include <gtest/gtest.h>

#include <regex>

#include "platform/system.h"
#include "tap/aggregate_description.h"

namespace vesko {
namespace {

TEST(AggregateDescription, HoldsTheSevenEntriesAroundOneSubTap) {
    const auto d = aggregateDeviceDescription("TAP-UUID", "AGG-UUID");
    EXPECT_EQ(d.name, "VESKO meeting recording");
    EXPECT_EQ(d.name, kTapName) << "the device and the tap share one name";
    EXPECT_EQ(d.uid, std::string(kAggregateUIDPrefix) + "AGG-UUID");
    EXPECT_TRUE(d.isPrivate);
    EXPECT_FALSE(d.stacked);
    EXPECT_TRUE(d.tapAutoStart);
    EXPECT_TRUE(d.subdevices.empty());
    ASSERT_EQ(d.taps.size(), 1u);
    EXPECT_EQ(d.taps[0].uid, "TAP-UUID");
    EXPECT_TRUE(d.taps[0].drift);
}

TEST(AggregateDescription, UidPrefixIsReverseDnsEndingInAudioDot) {
    const std::string prefix = kAggregateUIDPrefix;
    EXPECT_TRUE(std::regex_match(prefix, std::regex(R"(([a-z0-9-]+\.)+audio\.)"))) << prefix;
}

}  // namespace
}  // namespace vesko
