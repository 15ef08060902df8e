// libFuzzer target: deliver over arbitrary buffer lists. Every read must stay inside the buffers
// the list describes, whatever their count, sizes and null pointers.
//
// Input: byte 0 = layout (bit 7: non-interleaved; bits 0-3: channels - 1), byte 1 = buffer count
// (0-15), then per buffer: 2 bytes of byte size (little-endian), 1 byte "null data" flag; the
// rest of the input is the sample bytes, handed out to the buffers in order (each buffer gets its
// own heap block of exactly its byte size, so ASan sees any over-read).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/output.h"
#include "tap/system_tap.h"

namespace {

volatile unsigned char sink;

ssize_t readEveryByte(int, const void* bytes, std::size_t length) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    unsigned char x = 0;
    for (std::size_t i = 0; i < length; ++i) x ^= p[i];
    sink = x;
    return static_cast<ssize_t>(length);
}

vesko::SystemTap& tap() {
    static auto* instance = new vesko::SystemTap({});
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    vesko::detail::writeFunction = readEveryByte;
    if (size < 2) return 0;
    const bool interleaved = (input[0] & 0x80) == 0;
    const std::int64_t channels = 1 + (input[0] & 0x0F);
    const std::uint32_t count = input[1] & 0x0F;
    std::size_t pos = 2;
    if (size < pos + count * 3) return 0;

    std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
    std::vector<vesko::platform::SampleBuffer> buffers(count);
    std::size_t dataPos = pos + count * 3;
    for (std::uint32_t i = 0; i < count; ++i, pos += 3) {
        const std::uint32_t byteSize = input[pos] | (std::uint32_t(input[pos + 1]) << 8);
        const bool isNull = input[pos + 2] & 1;
        buffers[i].channels = 1;
        buffers[i].byteSize = byteSize;
        if (isNull) {
            buffers[i].data = nullptr;
            continue;
        }
        blocks.push_back(std::make_unique<std::uint8_t[]>(byteSize ? byteSize : 1));
        const std::size_t available = dataPos < size ? size - dataPos : 0;
        const std::size_t take = byteSize < available ? byteSize : available;
        if (take) std::memcpy(blocks.back().get(), input + dataPos, take);
        dataPos += take;
        buffers[i].data = blocks.back().get();
    }
    tap().deliver(buffers, channels, interleaved);
    return 0;
}
