#pragma once
// Blocks of captured frames for tests, benchmarks and the fuzzer: any number of buffers, any byte
// sizes, null data.
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_backend.h"

namespace vesko::testing {

struct BufferShape {
    std::optional<std::vector<float>> samples;  // nullopt: null data pointer
    std::optional<std::uint32_t> byteSize;      // default: the samples' size in bytes
    std::uint32_t channels = 1;
};

class BufferList {
public:
    explicit BufferList(std::vector<BufferShape> shapes) : shapes_(std::move(shapes)) {
        for (BufferShape& shape : shapes_) {
            const auto bytes = shape.samples ? static_cast<std::uint32_t>(shape.samples->size() * sizeof(float)) : 0;
            buffers_.push_back(platform::SampleBuffer{shape.channels, shape.byteSize.value_or(bytes),
                                                      shape.samples ? shape.samples->data() : nullptr});
        }
    }
    BufferList(const BufferList&) = delete;
    BufferList& operator=(const BufferList&) = delete;

    std::span<const platform::SampleBuffer> list() const { return buffers_; }
    const void* data(std::size_t i) const { return buffers_[i].data; }

private:
    std::vector<BufferShape> shapes_;
    std::vector<platform::SampleBuffer> buffers_;
};

inline std::vector<float> floatsOf(const std::string& bytes) {
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

}  // namespace vesko::testing
