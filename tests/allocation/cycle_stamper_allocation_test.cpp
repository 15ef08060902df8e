// The Core Audio IO cycle allocates nothing: it runs while the HAL's real-time IO thread waits.
#include <gtest/gtest.h>

#include <vector>

#include "allocation/counting_new.h"
#include "platform/coreaudio/cycle_stamper.h"
#include "platform/sim/simulator.h"

namespace vesko::platform {
namespace {

class CountingSink final : public CycleSink {
public:
    void push(const float*, const float*, std::uint32_t frames, const CycleStamp&) noexcept override { pushed += frames; }
    void setServerPresent(bool) override {}
    void rebuildFailed(Status) override {}
    std::uint64_t pushed = 0;
};

TEST(CycleStamperPath, AllocatesNothingForAnyListShape) {
    auto sink = std::make_shared<CountingSink>();
    CycleStamper stamper(sink, 1, 48000);
    const sim::BufferList mono({{1, std::vector<float>(512, 0.5f)}});
    const sim::BufferList pair({{1, std::vector<float>(512, 0.5f)}, {1, std::vector<float>(512, 0.25f)}});
    const sim::BufferList wide({{6, std::vector<float>(6 * 9000, 0.5f)}});
    AudioTimeStamp time;
    time.flags = kTimeStampSampleTimeValid | kTimeStampHostTimeValid;
    const long before = vesko::testing::allocationsMade();
    for (int i = 0; i < 100; ++i) {
        stamper.cycle(time, mono.list());
        stamper.cycle(time, pair.list());
        stamper.cycle(time, wide.list());
        stamper.setRate(i % 2 ? 48000 : 24000);
    }
    EXPECT_EQ(vesko::testing::allocationsMade() - before, 0);
    EXPECT_EQ(sink->pushed, 100u * (512 + 512 + 9000));
}

}  // namespace
}  // namespace vesko::platform
