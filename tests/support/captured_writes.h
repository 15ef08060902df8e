#pragma once
// Replaces the write call behind writeAll while alive, keeping what each descriptor received.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/output.h"

namespace vesko::testing {

class CapturedWrites {
public:
    CapturedWrites() {
        active() = this;
        saved_ = detail::writeFunction;
        detail::writeFunction = &CapturedWrites::fakeWrite;
    }
    ~CapturedWrites() {
        detail::writeFunction = saved_;
        active() = nullptr;
    }
    CapturedWrites(const CapturedWrites&) = delete;
    CapturedWrites& operator=(const CapturedWrites&) = delete;

    std::string& bytes(int descriptor) { return bytes_[descriptor]; }
    // For a test that reads while another thread may still write: a copy, taken under the lock.
    std::string snapshot(int descriptor) {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_[descriptor];
    }
    // The address of every write call, in order: shows whether memory went out without a copy.
    const std::vector<const void*>& addresses() const { return addresses_; }
    void clear() {
        bytes_.clear();
        addresses_.clear();
    }

private:
    static CapturedWrites*& active() {
        static CapturedWrites* current = nullptr;
        return current;
    }
    static ssize_t fakeWrite(int descriptor, const void* bytes, std::size_t length) {
        CapturedWrites* self = active();
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->addresses_.push_back(bytes);
        self->bytes_[descriptor].append(static_cast<const char*>(bytes), length);
        return static_cast<ssize_t>(length);
    }

    std::mutex mutex_;
    detail::WriteFunction saved_;
    std::map<int, std::string> bytes_;
    std::vector<const void*> addresses_;
};

}  // namespace vesko::testing
