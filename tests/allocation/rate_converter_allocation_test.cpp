// Converting the graph's rate allocates nothing once the rates are set.
#include <gtest/gtest.h>

#include <vector>

#include "allocation/counting_new.h"
#include "capture/rate_converter.h"

namespace vesko::platform {
namespace {

TEST(RateConverterPath, AllocatesNothingOnceTheRatesAreSet) {
    RateConverter converter(48000);
    ASSERT_TRUE(converter.setInputRate(96000));
    const std::vector<float> cycle(2048, 0.25f);
    std::size_t out = 0;
    const auto count = [&](const RateConverter::Block& block) { out += block.frames; };
    converter.convert(cycle.data(), cycle.data(), 2048, count);
    const long before = vesko::testing::allocationsMade();
    for (int i = 0; i < 100; ++i) {
        converter.convert(cycle.data(), cycle.data(), 2048, count);
        converter.convert(nullptr, nullptr, 2048, count);  // zeros for a skipped cycle
    }
    EXPECT_EQ(vesko::testing::allocationsMade() - before, 0);
    EXPECT_NEAR(double(out), 201 * 1024, 2);
}

}  // namespace
}  // namespace vesko::platform
