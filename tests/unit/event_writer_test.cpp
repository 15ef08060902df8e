// The event lines' own writer, over a real pipe: a reader that stops holds up nobody who posts,
// repeated warnings are merged with their count, nothing vanishes without a trace, and lines keep
// the order they were posted in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/event_writer.h"
#include "common/output.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

json warning(const std::string& message, int status = 0) {
    return {{"event", "warning"}, {"message", message}, {"status", status}};
}

// A pipe as small as the system allows, filled up: the next write into it blocks until someone
// reads. The read end is left non-blocking for draining.
struct FullPipe {
    int readEnd = -1;
    int writeEnd = -1;
    std::size_t filler = 0;  // bytes of filler before the first line

    FullPipe() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        readEnd = fds[0];
        writeEnd = fds[1];
#ifdef F_SETPIPE_SZ
        ::fcntl(writeEnd, F_SETPIPE_SZ, 4096);
#endif
        const int flags = ::fcntl(writeEnd, F_GETFL);
        ::fcntl(writeEnd, F_SETFL, flags | O_NONBLOCK);
        const std::string block(512, 'x');
        for (ssize_t n; (n = ::write(writeEnd, block.data(), block.size())) > 0;) filler += static_cast<std::size_t>(n);
        ::fcntl(writeEnd, F_SETFL, flags);
        ::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) | O_NONBLOCK);
    }
    ~FullPipe() {
        if (readEnd >= 0) ::close(readEnd);
        if (writeEnd >= 0) ::close(writeEnd);
    }

    // Reads until `done` holds for what arrived after the filler (or 10 s pass).
    std::string drainUntil(const std::function<bool(const std::string&)>& done) {
        std::string all;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            char buffer[4096];
            const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
            if (n > 0) {
                all.append(buffer, static_cast<std::size_t>(n));
                if (all.size() >= filler && done(all.substr(filler))) break;
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        return all.size() >= filler ? all.substr(filler) : std::string();
    }
};

std::vector<json> linesOf(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line, nullptr, false));
    return lines;
}

bool hasLine(const std::string& text, const std::string& message) {
    for (const json& line : linesOf(text))
        if (line.is_object() && line.value("message", "") == message) return true;
    return false;
}

// Posting `objects` finishes while nobody reads: true when it did within a generous bound (it
// takes microseconds; a writer that waited for the reader would never finish).
bool postsWithoutWaiting(EventWriter& writer, const std::vector<json>& objects) {
    auto posting = std::async(std::launch::async, [&] {
        for (const json& object : objects) writer.post(object);
    });
    return posting.wait_for(30s) == std::future_status::ready;
}

TEST(EventWriter, AStoppedReaderHoldsUpNoPostAndRepeatsAreMergedWithTheirCount) {
    FullPipe pipe;
    ASSERT_GT(pipe.filler, 0u);
    EventWriter writer(pipe.writeEnd, 4);
    ASSERT_TRUE(writer.start());

    std::vector<json> posted = {{{"event", "started"}, {"sampleRate", 48000.0}, {"channels", 2}}};
    for (const char* message : {"one", "two", "three", "four"}) posted.push_back(warning(message));
    for (int i = 0; i < 500; ++i) posted.push_back(warning("one"));           // merged into the waiting "one"
    for (int i = 0; i < 300; ++i) posted.push_back(warning("other", -i));     // no room: dropped, counted
    posted.push_back({{"event", "error"}, {"message", "lost"}, {"status", -5}});  // never dropped
    ASSERT_TRUE(postsWithoutWaiting(writer, posted));
    EXPECT_FALSE(writer.flush(50ms)) << "nothing can be written while the pipe stays full";

    const std::string out = pipe.drainUntil([](const std::string& text) { return hasLine(text, "warnings dropped"); });
    ASSERT_TRUE(writer.flush(10s));
    const std::vector<json> lines = linesOf(out);
    ASSERT_FALSE(lines.empty()) << out;

    // Every line is JSON; "one" comes once, carrying all its occurrences; every warning posted is
    // either written, merged into a count, or counted as dropped.
    std::uint64_t accounted = 0;
    std::vector<std::string> order;
    for (const json& line : lines) {
        ASSERT_TRUE(line.is_object()) << out;
        const std::string message = line.value("message", line.value("event", ""));
        order.push_back(message);
        if (message == "warnings dropped")
            accounted += line.at("count").get<std::uint64_t>();
        else if (line.value("event", "") == "warning")
            accounted += line.value("count", std::uint64_t{1});
    }
    EXPECT_EQ(accounted, posted.size() - 2) << out;
    // The 501 "one"s come as one line with their count, or two when the writer took its one line
    // (it then blocks in its write) while they were being posted.
    std::uint64_t ones = 0, oneLines = 0, merged = 0;
    for (const json& line : lines) {
        if (line.value("message", "") != "one") continue;
        ones += line.value("count", std::uint64_t{1});
        ++oneLines;
        if (line.value("count", 1) > 1) ++merged;
    }
    EXPECT_EQ(ones, 501u) << out;
    EXPECT_LE(oneLines, 2u) << out;
    EXPECT_GE(merged, 1u) << out;

    // Lines keep the order they were posted in (by first appearance); the drop notice follows
    // what was waiting.
    const std::vector<std::string> emitted = {"started", "one", "two", "three", "four", "other", "lost"};
    std::vector<std::string> seen;
    for (const std::string& message : order)
        if (std::find(emitted.begin(), emitted.end(), message) != emitted.end() &&
            std::find(seen.begin(), seen.end(), message) == seen.end())
            seen.push_back(message);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(),
                               [&](const std::string& a, const std::string& b) {
                                   return std::find(emitted.begin(), emitted.end(), a) <
                                          std::find(emitted.begin(), emitted.end(), b);
                               }))
        << out;
    EXPECT_EQ(order.front(), "started") << out;
    EXPECT_EQ(order.back(), "warnings dropped") << out;
    EXPECT_NE(std::find(order.begin(), order.end(), "lost"), order.end()) << "an error line is never dropped: " << out;
}

// A reader that keeps up sees every line as posted: nothing merged, nothing counted.
TEST(EventWriter, AReaderThatKeepsUpGetsEveryLineAsPosted) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
    });
    std::string expected;
    {
        EventWriter writer(fds[1], 2);
        ASSERT_TRUE(writer.start());
        for (int i = 0; i < 200; ++i) {
            const json object = warning(i % 2 ? "odd" : "even", i);
            writer.post(object);
            expected += eventLine(object);
            if (i % 2 == 1) {
                ASSERT_TRUE(writer.flush(10s));  // the small queue never overflows
            }
        }
        writer.post({{"bad", std::numeric_limits<double>::quiet_NaN()}});  // unwritable: nothing at all
        ASSERT_TRUE(writer.flush(10s));
    }
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(received, expected);
}

// Before start() (or when its thread cannot be had) a post is written at once by the caller.
TEST(EventWriter, WithoutItsThreadWritesAtOnce) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EventWriter writer(fds[1]);
    writer.post(warning("now"));
    EXPECT_TRUE(writer.flush(0ms));
    char buffer[256];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), eventLine(warning("now")));
    ::close(fds[0]);
    ::close(fds[1]);
}

// fail() in a process whose stderr is full: the error line waits for the reader, at most a
// bounded time, and the status is 1 either way.
struct FailCase {
    const char* name;
    bool readerComesBack;
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class FailWithFullStderr : public ::testing::TestWithParam<FailCase> {};

TEST_P(FailWithFullStderr, ExitsOneAndTheErrorLineFollowsTheWarningsWhenRead) {
    FullPipe pipe;
    ASSERT_GT(pipe.filler, 0u);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe.writeEnd, 2);
        if (!startEventWriter()) ::_exit(98);
        emit(warning("before"));
        fail("create context", -24);
    }
    std::string out;
    if (GetParam().readerComesBack)
        out = pipe.drainUntil([](const std::string& text) { return hasLine(text, "create context"); });
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    if (GetParam().readerComesBack) {
        EXPECT_EQ(out, eventLine(warning("before")) +
                           eventLine({{"event", "error"}, {"message", "create context"}, {"status", -24}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FailWithFullStderr,
                         ::testing::Values(FailCase{"ReaderReadsAgain", true}, FailCase{"ReaderNeverReads", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesko
