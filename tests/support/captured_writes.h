#pragma once
// Replaces the write call behind writeAll while alive, keeping what each descriptor received.
// A delivery thread can still be in a write when the instance goes (a test's tap released while
// its queue finishes a task): one lock for every instance guards which one is active, so such a
// late write is dropped instead of reaching a destroyed or absent instance.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/output.h"

namespace vesko::testing {

class CapturedWrites {
public:
    CapturedWrites() {
        std::lock_guard<std::mutex> lock(guard());
        active() = this;
        saved_ = detail::writeFunction;
        detail::writeFunction = &CapturedWrites::fakeWrite;
    }
    ~CapturedWrites() {
        std::lock_guard<std::mutex> lock(guard());
        detail::writeFunction = saved_;
        active() = nullptr;
    }
    CapturedWrites(const CapturedWrites&) = delete;
    CapturedWrites& operator=(const CapturedWrites&) = delete;

    std::string& bytes(int descriptor) { return bytes_[descriptor]; }
    // For a test that reads while another thread may still write: a copy, taken under the lock.
    std::string snapshot(int descriptor) {
        std::lock_guard<std::mutex> lock(guard());
        return bytes_[descriptor];
    }
    // How many bytes `descriptor` received so far, under the lock: a cheap look at a long capture.
    std::size_t size(int descriptor) {
        std::lock_guard<std::mutex> lock(guard());
        return bytes_[descriptor].size();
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
    static std::mutex& guard() {
        static std::mutex* mutex = new std::mutex;  // never destroyed: a late write may come at exit
        return *mutex;
    }
    static ssize_t fakeWrite(int descriptor, const void* bytes, std::size_t length) {
        std::lock_guard<std::mutex> lock(guard());
        CapturedWrites* self = active();
        if (!self) return static_cast<ssize_t>(length);  // after the instance went: taken, kept nowhere
        self->addresses_.push_back(bytes);
        self->bytes_[descriptor].append(static_cast<const char*>(bytes), length);
        return static_cast<ssize_t>(length);
    }

    detail::WriteFunction saved_;
    std::map<int, std::string> bytes_;
    std::vector<const void*> addresses_;
};

}  // namespace vesko::testing
