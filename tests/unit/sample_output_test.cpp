// The sample stream's timeline through failing writes: what could not be written comes later as
// zeros, on whole samples, and the failure and the zeros are what the caller is told.
#include <gtest/gtest.h>

#include <cerrno>
#include <poll.h>
#include <string>
#include <vector>

#include "common/output.h"
#include "common/sample_output.h"

namespace vesko {
namespace {

// One answer of the fake write call: take up to `accept` bytes, or fail with `error`.
struct Answer {
    ssize_t accept = 0;
    int error = 0;
};
Answer take(ssize_t n) { return {n, 0}; }
Answer failWith(int error) { return {0, error}; }

// State of the fake descriptor. It is global because the write and poll hooks are plain function
// pointers and carry no context of their own.
struct Descriptor {
    std::vector<Answer> script;  // then everything is taken
    std::size_t next = 0;
    std::string received;
    int calls = 0;
    int polls = 0;
} descriptor;

// Uses up one scripted answer per call, and takes all bytes offered once the script has run out. A
// case therefore scripts just the calls up to its last failure.
ssize_t scriptedWrite(int, const void* bytes, std::size_t count) {
    ++descriptor.calls;
    const Answer answer = descriptor.next < descriptor.script.size() ? descriptor.script[descriptor.next++]
                                                                     : take(static_cast<ssize_t>(count));
    if (answer.error != 0) {
        errno = answer.error;
        return -1;
    }
    // Capped at the bytes offered, since a real write does not report more than it was given. An
    // answer of take(0) returns 0 without setting errno.
    const std::size_t n = std::min(count, static_cast<std::size_t>(answer.accept));
    descriptor.received.append(static_cast<const char*>(bytes), n);
    return static_cast<ssize_t>(n);
}

// Says at once that the descriptor can be written, so a case with EAGAIN goes on to its next
// answer without a real wait.
int readyPoll(pollfd* fds, nfds_t, int) {
    ++descriptor.polls;
    fds[0].revents = POLLOUT;
    return 1;
}

// Write k of a case is `samples[k]` samples, every byte of them the letter 'a' + k.
struct OutputCase {
    const char* name;
    std::vector<Answer> script;
    std::vector<int> samples;
    std::string received;                        // '0' stands for a zero byte
    std::vector<SampleOutput::Outcome> outcomes;  // per write
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

std::string bytesOf(char letter, int count) { return std::string(static_cast<std::size_t>(count), letter); }

// Puts the scripted functions in place of the process-wide write and poll hooks for one test and
// restores them afterwards. Without the restore, later tests in the same program would write into
// the script.
class SampleOutputWrites : public ::testing::TestWithParam<OutputCase> {
protected:
    void SetUp() override {
        // Clears the received bytes, the script and the position in it, which would otherwise
        // carry over from the test before.
        descriptor = Descriptor{};
        savedWrite_ = detail::writeFunction;
        savedPoll_ = detail::pollFunction;
        detail::writeFunction = &scriptedWrite;
        detail::pollFunction = &readyPoll;
    }
    void TearDown() override {
        detail::writeFunction = savedWrite_;
        detail::pollFunction = savedPoll_;
    }

private:
    detail::WriteFunction savedWrite_ = nullptr;
    detail::PollFunction savedPoll_ = nullptr;
};

TEST_P(SampleOutputWrites, KeepTheTimelineAndSayWhatHappened) {
    const OutputCase& c = GetParam();
    descriptor.script = c.script;
    // One channel, so a frame is a single 4-byte sample and byte counts divide by 4 to give
    // filledFrames.
    SampleOutput output(1);
    // Stops here on an uneven table row, because the loop indexes both vectors with the same k.
    ASSERT_EQ(c.samples.size(), c.outcomes.size());
    for (std::size_t k = 0; k < c.samples.size(); ++k) {
        const std::string bytes = bytesOf(static_cast<char>('a' + k), c.samples[k] * 4);
        const SampleOutput::Outcome outcome = output.write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(outcome.filledFrames, c.outcomes[k].filledFrames) << "write " << k;
        EXPECT_EQ(outcome.failure, c.outcomes[k].failure) << "write " << k;
    }
    std::string expected = c.received;
    // The table spells zero bytes as the character '0', since a real NUL would end the string when
    // it is built from a literal. No write uses that character: the letters start at 'a'.
    for (char& byte : expected)
        if (byte == '0') byte = '\0';
    EXPECT_EQ(descriptor.received, expected);
    // A closed stream pays no debt, so it may end at any byte and is left out of this check.
    if (!output.closed()) {
        EXPECT_EQ(descriptor.received.size() % 4, 0u) << "on whole samples once the debt is paid";
    }
}

// Zeros are reported by the write that finishes paying them. In
// ZerosThatFailInTurnAreOwedWithWhatCameMeanwhile the first write loses 8 bytes. The second gets 3
// zeros out and then fails, so the 5 left and its own 8 make 13 owed. The third writes those 13,
// then "cccc", and reports 16 bytes as 4 frames. A sample cut in the middle counts as filled:
// after 5 of 12 bytes, 7 zeros are reported as 2 frames.
INSTANTIATE_TEST_SUITE_P(
    Table, SampleOutputWrites,
    ::testing::Values(
        OutputCase{"AllWritten", {}, {2, 1}, "aaaaaaaabbbb", {{0, 0}, {0, 0}}},
        OutputCase{"WouldBlockIsWaitedForAndNothingIsLost",
                   {take(3), failWith(EAGAIN), failWith(EAGAIN)},
                   {2, 1},
                   "aaaaaaaabbbb",
                   {{0, 0}, {0, 0}}},
        OutputCase{"NoSpaceThenSpaceAgain",
                   {failWith(ENOSPC), failWith(ENOSPC)},
                   {2, 3, 1},
                   "00000000" "000000000000" "cccc",
                   {{0, ENOSPC}, {0, 0}, {5, 0}}},
        // 5 of 12 bytes out: the second sample is completed by three zero bytes, the third all zeros.
        OutputCase{"PartialWriteThenFailureStaysOnSamples",
                   {take(5), failWith(ENOSPC)},
                   {3, 1},
                   "aaaaa0000000" "bbbb",
                   {{0, ENOSPC}, {2, 0}}},
        OutputCase{"ZerosThatFailInTurnAreOwedWithWhatCameMeanwhile",
                   {failWith(ENOSPC), take(3), failWith(EIO)},
                   {2, 2, 1},
                   "000" "0000000000000" "cccc",
                   {{0, ENOSPC}, {0, EIO}, {4, 0}}},
        OutputCase{"SameFailureAgainSoonIsNotToldAgain",
                   {failWith(ENOSPC), failWith(ENOSPC), failWith(ENOSPC)},
                   {1, 1, 1, 1},
                   "000000000000" "dddd",
                   {{0, ENOSPC}, {0, 0}, {0, 0}, {3, 0}}},
        OutputCase{"ClosedStdoutIsToldOnceAndWrittenNoMore",
                   {take(4), failWith(EPIPE)},
                   {2, 3},
                   "aaaa",
                   {{0, EPIPE}, {0, 0}}},
        OutputCase{"ZeroReturnCountsAsAFailure", {take(0)}, {1, 1}, "0000bbbb", {{0, EIO}, {1, 0}}}),
    [](const auto& info) { return info.param.name; });

// Uses the parameter fixture for its hooks alone, so GetParam() must not be called here. One
// failed write leaves 400,000 bytes owed, and the next write has to put out all of them before its
// own 4.
TEST_F(SampleOutputWrites, ADebtLargerThanTheZeroSourceIsPaidInFull) {
    descriptor.script = {failWith(ENOSPC)};
    SampleOutput output(1);
    const std::string lost(100'000 * 4, 'x');
    EXPECT_EQ(output.write(lost.data(), static_cast<std::int64_t>(lost.size())).failure, ENOSPC);
    const std::string next(4, 'y');
    // Counts the 100,000 lost frames and not the frame of this write, which goes out as real data.
    EXPECT_EQ(output.write(next.data(), 4).filledFrames, 100'000);
    EXPECT_EQ(descriptor.received, std::string(lost.size(), '\0') + next);
    EXPECT_EQ(output.owedBytes(), 0);
}

TEST_F(SampleOutputWrites, AClosedStdoutMakesNoMoreCalls) {
    descriptor.script = {failWith(EPIPE)};
    SampleOutput output(1);
    const std::string bytes(8, 'x');
    EXPECT_EQ(output.write(bytes.data(), 8).failure, EPIPE);
    // Taken after the failing write, so the comparison at the end covers just the three writes
    // that follow it.
    const int calls = descriptor.calls;
    for (int i = 0; i < 3; ++i) {
        const SampleOutput::Outcome outcome = output.write(bytes.data(), 8);
        // Zero here does not mean that the bytes went out. The closing was told once, by the write
        // that met it.
        EXPECT_EQ(outcome.failure, 0);
        EXPECT_EQ(outcome.filledFrames, 0);
    }
    EXPECT_EQ(descriptor.calls, calls);
    // Bytes given to a closed stream are dropped and not owed, or the debt would grow with each
    // write.
    EXPECT_EQ(output.owedBytes(), 0);
}

}  // namespace
}  // namespace vesko
