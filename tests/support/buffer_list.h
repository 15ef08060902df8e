#pragma once
// Builds AudioBufferLists for tests: any number of buffers, any byte sizes, null data.
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/audio_system.h"

namespace vesko::testing {

struct BufferSpec {
    std::optional<std::vector<float>> samples;  // nullopt: null data pointer
    std::optional<std::uint32_t> byteSize;      // default: the samples' size in bytes
    std::uint32_t channels = 1;
};

class BufferList {
public:
    explicit BufferList(std::vector<BufferSpec> specs) : specs_(std::move(specs)) {
        const auto count = static_cast<std::uint32_t>(specs_.size());
        storage_ = std::make_unique<std::max_align_t[]>(platform::audioBufferListSize(count) / sizeof(std::max_align_t) + 1);
        auto* list = reinterpret_cast<platform::AudioBufferList*>(storage_.get());
        list->numberBuffers = count;
        platform::AudioBuffer* buffers = list->buffers;
        for (std::uint32_t i = 0; i < count; ++i) {
            BufferSpec& spec = specs_[i];
            buffers[i].numberChannels = spec.channels;
            buffers[i].data = spec.samples ? static_cast<void*>(spec.samples->data()) : nullptr;
            buffers[i].dataByteSize = spec.byteSize.value_or(
                spec.samples ? static_cast<std::uint32_t>(spec.samples->size() * sizeof(float)) : 0);
        }
    }

    const platform::AudioBufferList& list() const {
        return *reinterpret_cast<const platform::AudioBufferList*>(storage_.get());
    }
    const void* data(std::size_t i) const { return specs_[i].samples ? specs_[i].samples->data() : nullptr; }

private:
    std::vector<BufferSpec> specs_;
    std::unique_ptr<std::max_align_t[]> storage_;
};

inline std::vector<float> floatsOf(const std::string& bytes) {
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

}  // namespace vesko::testing
