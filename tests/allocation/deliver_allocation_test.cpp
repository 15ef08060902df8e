// The sample path allocates nothing once scratch has grown. This executable counts every
// operator new of the process, so it is built only without sanitizers (they own the allocator).
#include <gtest/gtest.h>

#include <atomic>

#include "allocation/counting_new.h"
#include "support/buffer_list.h"
#include "common/output.h"
#include "tap/system_tap.h"

namespace {
std::atomic<long> written{0};

// Accepts everything without keeping it (keeping it would allocate).
ssize_t acceptAll(int, const void*, std::size_t length) {
    written.fetch_add(long(length));
    return static_cast<ssize_t>(length);
}
}  // namespace

namespace vesko {
namespace {

using testing::BufferList;
using testing::BufferShape;

struct Layout {
    const char* name;
    std::int64_t channels;
    bool interleaved;
    std::uint32_t buffers;
};

class SamplePath : public ::testing::TestWithParam<Layout> {};

TEST_P(SamplePath, AllocatesNothingOnceScratchHasGrown) {
    const Layout& l = GetParam();
    std::vector<BufferShape> shapes;
    for (std::uint32_t b = 0; b < l.buffers; ++b)
        shapes.push_back({std::vector<float>(std::size_t(l.interleaved ? 1024 * l.channels : 1024), 0.25f), std::nullopt});
    BufferList list(shapes);
    BufferList smaller({{std::vector<float>(std::size_t(l.interleaved ? 100 * l.channels : 100), 0.5f), std::nullopt},
                        {std::vector<float>(100, 0.5f), std::nullopt}});
    const auto saved = detail::writeFunction;
    detail::writeFunction = acceptAll;
    SystemTap tap({});
    tap.deliver(list.list(), l.channels, l.interleaved);  // grows scratch once, if it averages
    tap.deliver(smaller.list(), l.channels, l.interleaved);
    const long before = testing::allocationsMade();
    written = 0;
    for (int i = 0; i < 100; ++i) {
        tap.deliver(list.list(), l.channels, l.interleaved);
        tap.deliver(smaller.list(), l.channels, l.interleaved);
    }
    const long made = testing::allocationsMade() - before;
    detail::writeFunction = saved;
    EXPECT_EQ(made, 0);
    EXPECT_EQ(written.load(), 100 * (1024 + 100) * 4) << "every call wrote its samples";
}

INSTANTIATE_TEST_SUITE_P(Layouts, SamplePath,
                         ::testing::Values(Layout{"InterleavedMono", 1, true, 1}, Layout{"InterleavedStereo", 2, true, 1},
                                           Layout{"InterleavedSix", 6, true, 1}, Layout{"InterleavedSeven", 7, true, 1},
                                           Layout{"NonInterleavedOne", 2, false, 1},
                                           Layout{"NonInterleavedTwo", 2, false, 2},
                                           Layout{"NonInterleavedNine", 2, false, 9}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vesko
