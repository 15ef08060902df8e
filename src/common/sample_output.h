#pragma once
// The sample stream on stdout, which must keep its timeline when writes fail: bytes that could
// not be written are owed, and once writing works again that many zero bytes go first, so every
// sample after them is where the clock puts it. A write that stopped mid-sample is completed by
// the zeros, so the stream stays on whole 4-byte samples.
//
// A closed stdout (EPIPE, EBADF) stays closed: nothing is written or owed from then on, and the
// failure is told once.
//
// Thread contract: one writing thread (the tap's delivery queue). Allocates nothing, takes no lock
// and logs nothing: what the parent must be told comes back to the caller.
#include <cstdint>

namespace vesko {

class SampleOutput {
public:
    explicit SampleOutput(int descriptor) : descriptor_(descriptor) {}

    // What a write leaves for the parent to hear.
    struct Outcome {
        std::int64_t filledFrames = 0;  // owed zeros just written: samples that stand for lost ones
        int failure = 0;                // an errno to tell now: a write failed (told at most once a
                                        // second while the same failure lasts, and once when closed)
    };
    // Writes `samples` (whole 4-byte samples), owed zeros first.
    Outcome write(const void* samples, std::int64_t bytes) noexcept;

    // Bytes owed so far (zeros that are to come before the next samples).
    std::int64_t owedBytes() const noexcept { return owedBytes_; }
    bool closed() const noexcept { return closed_; }

    // How often a lasting failure is told again.
    static constexpr std::int64_t kRetellNsec = 1'000'000'000;

private:
    // Writes the owed zeros; false (errno set) when they are not all out yet.
    bool payOwed() noexcept;
    void failed(int error, std::int64_t unwrittenBytes, std::int64_t unwrittenFrames, Outcome& outcome) noexcept;

    const int descriptor_;
    std::int64_t owedBytes_ = 0;
    std::int64_t owedFrames_ = 0;  // the samples the owed bytes touch, each counted once
    int failing_ = 0;              // the errno of the failure going on, 0 while writes work
    std::int64_t toldNsec_ = 0;    // when it was last told (steady clock)
    bool closed_ = false;
};

}  // namespace vesko
