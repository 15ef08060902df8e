#include <gtest/gtest.h>

#include <algorithm>

#include "platform/system.h"
#include "platform/coreaudio/aggregate_description.h"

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
    ASSERT_GE(prefix.size(), 6u);
    EXPECT_EQ(prefix.substr(prefix.size() - 6), "audio.");
    EXPECT_GE(std::count(prefix.begin(), prefix.end(), '.'), 2) << "reverse-DNS: at least a domain and a name";
    EXPECT_EQ(prefix.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-"), std::string::npos) << prefix;
}

}  // namespace
}  // namespace vesko
