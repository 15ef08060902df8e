// writeAll against descriptors that misbehave, the event-line framing, and fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/arguments.h"
#include "common/output.h"
#include "platform/coreaudio/core_audio_operations.h"

namespace vesko {
namespace {

using nlohmann::json;

// One scripted answer of the fake write call: accept up to `accept` bytes (when > 0), or return
// `result` with `error` in errno.
struct Step {
    ssize_t accept = 0;
    ssize_t result = 0;
    int error = 0;
};
Step take(ssize_t n) { return {n, 0, 0}; }
Step failWith(int error) { return {0, -1, error}; }
const Step kZero{0, 0, 0};

// The fake descriptor behind detail::writeFunction: follows its script, then accepts everything.
struct FakeDescriptor {
    std::vector<Step> script;
    std::size_t next = 0;
    std::vector<int> descriptors;   // per call
    std::vector<std::size_t> offered;  // per call
    std::string received;
    std::vector<int> polled;  // the descriptor of each wait for writability
} fake;

int fakePoll(pollfd* fds, nfds_t count, int timeout) {
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(fds[0].events, POLLOUT);
    EXPECT_EQ(timeout, -1) << "a would-block descriptor is waited for as long as it takes";
    fake.polled.push_back(fds[0].fd);
    fds[0].revents = POLLOUT;
    return 1;
}

ssize_t fakeWrite(int descriptor, const void* bytes, std::size_t count) {
    fake.descriptors.push_back(descriptor);
    fake.offered.push_back(count);
    Step step = fake.next < fake.script.size() ? fake.script[fake.next++] : take(static_cast<ssize_t>(count));
    if (step.accept > 0) {
        const std::size_t n = std::min(count, static_cast<std::size_t>(step.accept));
        fake.received.append(static_cast<const char*>(bytes), n);
        return static_cast<ssize_t>(n);
    }
    errno = step.error;
    return step.result;
}

class WithFakeWrite : public ::testing::Test {
protected:
    void SetUp() override {
        fake = FakeDescriptor{};
        saved_ = detail::writeFunction;
        savedPoll_ = detail::pollFunction;
        detail::writeFunction = &fakeWrite;
        detail::pollFunction = &fakePoll;
    }
    void TearDown() override {
        detail::writeFunction = saved_;
        detail::pollFunction = savedPoll_;
    }

private:
    detail::WriteFunction saved_ = nullptr;
    detail::PollFunction savedPoll_ = nullptr;
};

struct WriteCase {
    const char* name;
    std::vector<Step> script;
    bool result;
    std::vector<std::size_t> offered;
    std::string received;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteAllOverOddDescriptors : public WithFakeWrite, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteAllOverOddDescriptors, ContinuesRetriesOrGivesUp) {
    const std::string bytes = "0123456789";
    const WriteCase& c = GetParam();
    fake.script = c.script;
    EXPECT_EQ(writeAll(7, bytes.data(), static_cast<std::int64_t>(bytes.size())), c.result);
    EXPECT_EQ(fake.offered, c.offered);
    EXPECT_EQ(fake.received, c.received);
    EXPECT_EQ(fake.descriptors, std::vector<int>(c.offered.size(), 7));
    // Each would-block answer, and only those, waits for the descriptor before the next write.
    const auto wouldBlock = std::count_if(c.script.begin(), c.script.end(), [](const Step& s) { return s.error == EAGAIN; });
    EXPECT_EQ(fake.polled, std::vector<int>(static_cast<std::size_t>(wouldBlock), 7));
    // writeSome, over the same script, says how far it got.
    fake = FakeDescriptor{};
    fake.script = c.script;
    EXPECT_EQ(writeSome(7, bytes.data(), static_cast<std::int64_t>(bytes.size())),
              static_cast<std::int64_t>(c.received.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteAllOverOddDescriptors,
    ::testing::Values(
        WriteCase{"AllAtOnce", {}, true, {10}, "0123456789"},
        WriteCase{"ThreeBytesPerCall", {take(3), take(3), take(3), take(3)}, true, {10, 7, 4, 1}, "0123456789"},
        WriteCase{"InterruptedAgainAndAgain",
                  {failWith(EINTR), failWith(EINTR), failWith(EINTR), take(4), failWith(EINTR), failWith(EINTR)},
                  true, {10, 10, 10, 10, 6, 6, 6}, "0123456789"},
        WriteCase{"ZeroReturnGivesUpAtOnce", {kZero}, false, {10}, ""},
        WriteCase{"ZeroAfterAPartialWrite", {take(6), kZero}, false, {10, 4}, "012345"},
        WriteCase{"BrokenPipe", {take(2), failWith(EPIPE)}, false, {10, 8}, "01"},
        WriteCase{"WouldBlockIsWaitedForThenContinued", {failWith(EAGAIN), take(4), failWith(EAGAIN)}, true,
                  {10, 10, 6, 6}, "0123456789"},
        WriteCase{"WouldBlockThenNoSpace", {take(3), failWith(EAGAIN), failWith(ENOSPC)}, false, {10, 7, 7}, "012"},
        WriteCase{"BadDescriptor", {failWith(EBADF)}, false, {10}, ""},
        WriteCase{"InterruptedThenBroken", {failWith(EINTR), failWith(EPIPE)}, false, {10, 10}, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(WithFakeWrite, NothingToWriteMakesNoCall) {
    const char byte = 'x';
    EXPECT_TRUE(writeAll(1, &byte, 0));
    EXPECT_TRUE(writeAll(1, &byte, -1));
    EXPECT_TRUE(writeAll(1, &byte, std::numeric_limits<std::int64_t>::min()));
    writeAll(1, std::string_view());
    writeAll(1, std::string());
    EXPECT_TRUE(fake.offered.empty());
}

TEST_F(WithFakeWrite, TheByteBufferFormWritesEveryByteInOrder) {
    fake.script = {take(5), failWith(EINTR), take(1)};
    const std::string text = std::string("usage\0with a zero byte", 22) + "\n";
    writeAll(2, text);
    EXPECT_EQ(fake.received, text);
    EXPECT_EQ(fake.descriptors.front(), 2);
}

// The program's own setting: SIGPIPE ignored, so a reader that has gone is an error return.
TEST(WriteAllToARealPipe, ReaderGoneGivesFalseAndTheProcessLives) {
    auto* previous = std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const std::string bytes(1000, 'x');
    EXPECT_FALSE(writeAll(fds[1], bytes.data(), static_cast<std::int64_t>(bytes.size())));
    writeAll(fds[1], bytes);  // again: silently nothing
    ::close(fds[1]);
    std::signal(SIGPIPE, previous);
}

TEST(WriteAllToARealPipe, MoreThanThePipeHoldsArrivesWhole) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string bytes(1 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
    });
    EXPECT_TRUE(writeAll(fds[1], bytes.data(), static_cast<std::int64_t>(bytes.size())));
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(received, bytes);
}

// --- Event lines -----------------------------------------------------------------------------

// Whatever the object, a written line is compact JSON, one newline at the end and none inside.
void expectFramed(const std::string& line, const json& object) {
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    for (unsigned char c : line.substr(0, line.size() - 1)) EXPECT_GE(c, 0x20) << "raw control byte in " << line;
    EXPECT_EQ(json::parse(line), object) << line;
    EXPECT_EQ(json::parse(line).dump(), line.substr(0, line.size() - 1)) << "not compact: " << line;
}

struct TextCase {
    const char* name;
    std::string text;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class EventLineText : public ::testing::TestWithParam<TextCase> {};

TEST_P(EventLineText, IsEscapedAndReadsBackTheSame) {
    const json object = {{"event", "warning"}, {"message", GetParam().text}, {"status", 0}};
    expectFramed(eventLine(object), object);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventLineText,
    ::testing::Values(TextCase{"Plain", "update excluded"},
                      TextCase{"Empty", ""},
                      TextCase{"Quotes", "say \"hi\""},
                      TextCase{"Backslashes", "C:\\path\\\\x"},
                      TextCase{"Newlines", "one\ntwo\n\n"},
                      TextCase{"CarriageReturnAndTab", "a\r\nb\tc"},
                      TextCase{"ControlCharacters", std::string("\x01\x02\x1f\x7f", 4)},
                      TextCase{"ZeroByte", std::string("a\0b", 3)},
                      TextCase{"Slash", "com.example/app"},
                      TextCase{"NonAscii", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\xa8 \xf0\x9f\x8e\xa4"},
                      TextCase{"JsonLooking", "{\"event\":\"error\"}\n{"}),
    [](const auto& info) { return info.param.name; });

TEST(EventLine, EveryCatalogueShapeIsFramed) {
    for (const json& object :
         {json{{"event", "started"}, {"sampleRate", 48000.0}, {"channels", 2}},
          json{{"os", "6.1.0"}, {"supported", true}, {"permission", "granted"}},
          json{{"inputs", json::array()}},
          json{{"inputs", json::array({{{"pid", 412}, {"bundle", "us.zoom.xos"}}, {{"pid", -1}, {"bundle", ""}}})}},
          json{{"event", "started"}, {"sampleRate", 44100.5}, {"channels", 1}}})
        expectFramed(eventLine(object), object);
}

TEST(EventLine, FloatsReadBackAsTheSameValue) {
    for (double value : {48000.0, 44100.0, 0.1, 1e-300, 1.7976931348623157e308, -0.0}) {
        const std::string line = eventLine({{"sampleRate", value}});
        EXPECT_EQ(json::parse(line)["sampleRate"].get<double>(), value) << line;
    }
}

struct StatusCase {
    const char* name;
    std::int32_t status;
    const char* written;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class EventLineStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(EventLineStatus, IsASignedDecimalInteger) {
    const std::string line = eventLine(
        {{"event", "error"}, {"message", "create tap"}, {"status", static_cast<std::int64_t>(GetParam().status)}});
    const std::string member = std::string("\"status\":") + GetParam().written;
    const std::size_t at = line.find(member);
    ASSERT_NE(at, std::string::npos) << line;
    const char after = line.at(at + member.size());
    EXPECT_TRUE(after == ',' || after == '}') << line;
    EXPECT_EQ(json::parse(line)["status"].get<std::int64_t>(), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventLineStatus,
    ::testing::Values(StatusCase{"Zero", 0, "0"},
                      StatusCase{"MinusFifty", -50, "-50"},
                      StatusCase{"FourCharCode", static_cast<std::int32_t>(platform::fourCC("!obj")), "560947818"},
                      StatusCase{"HighBitFourCharCode", static_cast<std::int32_t>(platform::fourCC("\xff" "abc")), "-10395037"},
                      StatusCase{"Smallest", INT32_MIN, "-2147483648"},
                      StatusCase{"Largest", INT32_MAX, "2147483647"}),
    [](const auto& info) { return info.param.name; });

struct UnwritableCase {
    const char* name;
    json object;
};
void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

class UnwritableLine : public WithFakeWrite, public ::testing::WithParamInterface<UnwritableCase> {};

// A line that cannot be serialised is dropped whole: no partial line, no replacement, and the
// caller carries on.
TEST_P(UnwritableLine, WritesNothing) {
    EXPECT_EQ(eventLine(GetParam().object), "");
    emit(GetParam().object, 1);
    emit(GetParam().object);
    EXPECT_TRUE(fake.offered.empty());
    emit({{"event", "warning"}, {"message", "update excluded"}, {"status", 1}});
    EXPECT_EQ(fake.offered.size(), 1u) << "the next line goes out as usual";
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, UnwritableLine,
    ::testing::Values(
        UnwritableCase{"NaN", {{"event", "started"}, {"sampleRate", kNaN}, {"channels", 2}}},
        UnwritableCase{"Infinity", {{"event", "started"}, {"sampleRate", kInf}, {"channels", 2}}},
        UnwritableCase{"MinusInfinity", {{"event", "started"}, {"sampleRate", -kInf}, {"channels", 2}}},
        UnwritableCase{"NaNInsideAnArray", {{"inputs", json::array({{{"pid", 1}, {"bundle", "a"}}, {{"pid", 2}, {"x", kNaN}}})}}},
        UnwritableCase{"LoneContinuationByte", {{"inputs", json::array({{{"pid", 1}, {"bundle", "\x80"}}})}}},
        UnwritableCase{"TruncatedSequence", {{"event", "error"}, {"message", "caf\xc3"}, {"status", 0}}},
        UnwritableCase{"OverlongSlash", {{"event", "error"}, {"message", "\xc0\xaf"}, {"status", 0}}},
        UnwritableCase{"InvalidByteFF", {{"os", "\xff"}, {"supported", false}, {"permission", "unknown"}}},
        UnwritableCase{"InvalidKey", {{"bad\xfe", 1}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(WithFakeWrite, EmitWritesTheWholeLineInOneCallToTheDescriptorGiven) {
    const json object = {{"inputs", json::array({{{"pid", 412}, {"bundle", "us.zoom.xos"}}})}};
    emit(object, 1);
    emit({{"event", "warning"}, {"message", "update excluded"}, {"status", -50}});
    ASSERT_EQ(fake.descriptors, (std::vector<int>{1, 2}));
    const std::string first = fake.received.substr(0, fake.offered[0]);
    EXPECT_EQ(first, eventLine(object));
    EXPECT_EQ(fake.offered[1], fake.received.size() - fake.offered[0]);
}

TEST_F(WithFakeWrite, EmitContinuesALineTheDescriptorTakesInPieces) {
    fake.script = {take(1), failWith(EINTR), take(5), take(5)};
    const json object = {{"event", "error"}, {"message", "start device"}, {"status", 1852797029}};
    emit(object);
    EXPECT_EQ(fake.received, eventLine(object));
}

// --- fail -------------------------------------------------------------------------------------

struct Finished {
    int exitStatus = -1;  // -1 unless it exited normally
    std::string err;
};

// Runs `body` in a forked child with stderr on a pipe (or closed) and reports how it ended.
Finished runForked(const std::function<void()>& body, bool closeStderr = false) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (closeStderr)
            ::close(2);
        else
            ::dup2(fds[1], 2);
        ::close(fds[1]);
        body();
        ::_exit(99);  // body returned
    }
    ::close(fds[1]);
    Finished result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.err.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    return result;
}

// The protocol's lines byte for byte, as a parent reads them: key names, integer statuses, rates
// with a fraction, exactly one newline. Each case writes its line the way the program does.
struct GoldenCase {
    const char* name;
    std::function<std::string()> written;
    std::string line;
};
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

// What fail(message, status) leaves on stderr, with its exit status checked.
std::function<std::string()> failing(std::string message, std::int32_t status) {
    return [message, status] {
        const Finished finished = runForked([&] { fail(message, status); });
        EXPECT_EQ(finished.exitStatus, 1);
        return finished.err;
    };
}

std::function<std::string()> lineOf(json object) {
    return [object] { return eventLine(object); };
}

class ProtocolLine : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(ProtocolLine, IsWrittenExactly) { EXPECT_EQ(GetParam().written(), GetParam().line); }

INSTANTIATE_TEST_SUITE_P(
    Golden, ProtocolLine,
    ::testing::Values(
        GoldenCase{"Usage", [] { return std::string(kUsageText); },
                   "usage: vesko-audio probe | tap | watch [--exclude-bundle <prefix>]\n"},
        GoldenCase{"ErrorUnsupported", failing("unsupported", 0),
                   R"({"event":"error","message":"unsupported","status":0})" "\n"},
        GoldenCase{"ErrorNegativeStatus", failing("create tap", -50),
                   R"({"event":"error","message":"create tap","status":-50})" "\n"},
        GoldenCase{"ErrorFourCCStatus", failing("start device", static_cast<std::int32_t>(platform::fourCC("nope"))),
                   R"({"event":"error","message":"start device","status":1852797029})" "\n"},
        GoldenCase{"ErrorUnexpectedFormat", failing("unexpected tap format 1819304813 bits 16", 0),
                   R"({"event":"error","message":"unexpected tap format 1819304813 bits 16","status":0})" "\n"},
        GoldenCase{"Started", lineOf({{"event", "started"}, {"sampleRate", 48000.0}, {"channels", 2}}),
                   R"({"channels":2,"event":"started","sampleRate":48000.0})" "\n"},
        GoldenCase{"StartedFractionalRate", lineOf({{"event", "started"}, {"sampleRate", 44100.5}, {"channels", 2}}),
                   R"({"channels":2,"event":"started","sampleRate":44100.5})" "\n"},
        GoldenCase{"ProbeResult", lineOf({{"os", "14.2.1"}, {"supported", true}, {"permission", "granted"}}),
                   R"({"os":"14.2.1","permission":"granted","supported":true})" "\n"},
        GoldenCase{"NoInputs", lineOf({{"inputs", json::array()}}), R"({"inputs":[]})" "\n"},
        GoldenCase{"Inputs", lineOf({{"inputs", json::array({{{"pid", 412}, {"bundle", "us.zoom.xos"}}})}}),
                   R"({"inputs":[{"bundle":"us.zoom.xos","pid":412}]})" "\n"}),
    [](const auto& info) { return info.param.name; });

TEST(FailWithStderrClosed, StillExitsOne) {
    EXPECT_EQ(runForked([] { fail("create aggregate", -1); }, true).exitStatus, 1);
}

TEST(FailWithAnUnwritableMessage, WritesNothingAndStillExitsOne) {
    const Finished finished = runForked([] { fail("bad \xff text", 0); });
    EXPECT_EQ(finished.exitStatus, 1);
    EXPECT_EQ(finished.err, "");
}

}  // namespace
}  // namespace vesko
