#pragma once
// Builds AudioBufferLists for tests: any number of buffers, any byte sizes, null data.
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/audio_system.h"

namespace vesko::testing {

struct BufferShape {
    std::optional<std::vector<float>> samples;  // nullopt: null data pointer
    std::optional<std::uint32_t> byteSize;      // default: the samples' size in bytes
    std::uint32_t channels = 1;
};

class BufferList {
public:
    explicit BufferList(std::vector<BufferShape> shapes) : shapes_(std::move(shapes)) {
        const auto count = static_cast<std::uint32_t>(shapes_.size());
        storage_ = std::make_unique<std::max_align_t[]>(platform::audioBufferListSize(count) / sizeof(std::max_align_t) + 1);
        auto* list = reinterpret_cast<platform::AudioBufferList*>(storage_.get());
        list->numberBuffers = count;
        platform::AudioBuffer* buffers = list->buffers;
        for (std::uint32_t i = 0; i < count; ++i) {
            BufferShape& shape = shapes_[i];
            buffers[i].numberChannels = shape.channels;
            buffers[i].data = shape.samples ? static_cast<void*>(shape.samples->data()) : nullptr;
            buffers[i].dataByteSize = shape.byteSize.value_or(
                shape.samples ? static_cast<std::uint32_t>(shape.samples->size() * sizeof(float)) : 0);
        }
    }

    const platform::AudioBufferList& list() const {
        return *reinterpret_cast<const platform::AudioBufferList*>(storage_.get());
    }
    const void* data(std::size_t i) const { return shapes_[i].samples ? shapes_[i].samples->data() : nullptr; }

private:
    std::vector<BufferShape> shapes_;
    std::unique_ptr<std::max_align_t[]> storage_;
};

inline std::vector<float> floatsOf(const std::string& bytes) {
    std::vector<float> values(bytes.size() / sizeof(float));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

}  // namespace vesko::testing
