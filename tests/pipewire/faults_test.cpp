// Faults a parent's environment brings, with the private server running: a stderr nobody reads,
// an end request in the first milliseconds, and too few descriptors or too little address space.
// Each must end in a JSON line and a specified status, never a crash, a hang or a silent start.
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pipewire/audio_clients.h"
#include "pipewire/private_server.h"
#include "pipewire/signal_check.h"
#include "process/child_process.h"
#include "process/early_end_request.h"

namespace vesko::pipewire_test {
namespace {

using namespace std::chrono_literals;
namespace harness = vesko::testing;
using Json = nlohmann::json;

constexpr double kRate = 48000;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

std::vector<Json> jsonLines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line, nullptr, false));
    return lines;
}

std::string toneFile() {
    static const std::string path = [] {
        const std::string file = harness::scratchDirectory() + "/faults-tone.wav";
        harness::writeToneWav(file, 60, {440, 0.5}, {440, 0.5});
        return file;
    }();
    return path;
}

// ---------------------------------------------------------------------------------------------
// A stderr nobody reads: a 4 KiB pipe already full when the helper starts, so not even `started`
// can be written. Streams that start afterwards must still be linked and heard.

TEST(UnreadStderr, StreamsThatStartAreStillCaptured) {
    harness::ChildOptions options;
    options.stderrFull = true;
    harness::ChildProcess tap({VESKO_AUDIO_PATH, "tap"}, options);
    ASSERT_TRUE(tap.pumpUntil([&] { return tap.out().size() >= kRate * sizeof(float); }, 15s))
        << "no samples: the capture did not start";
    auto player = harness::startPlayer(toneFile());
    tap.pumpFor(3s);
    const std::size_t from = tap.out().size() / sizeof(float) * sizeof(float);
    tap.pumpFor(2s);
    const std::vector<float> heard = harness::floatsFromBytes(tap.out().substr(from));
    ASSERT_GT(heard.size(), kRate);
    EXPECT_NEAR(harness::toneAmplitude(heard, kRate, 440), 0.5, 0.1) << "the new stream was not linked";
    EXPECT_TRUE(tap.running());
    tap.signal(SIGTERM);
    ASSERT_TRUE(tap.waitExit(5s));
    EXPECT_TRUE(tap.exitedNormally());
    EXPECT_EQ(tap.exitStatus(), 0);
}

// ---------------------------------------------------------------------------------------------
// An end request in the first milliseconds: while the helper connects, syncs, starts its capture.

class EarlySigterm : public ::testing::TestWithParam<const char*> {};

TEST_P(EarlySigterm, EndsWithStatusZeroAtAnyMomentOfTheFirstTwentyMilliseconds) {
    for (int delayMs = 0; delayMs <= 20; ++delayMs) {
        harness::ChildProcess helper({VESKO_AUDIO_PATH, GetParam()});
        ASSERT_TRUE(harness::waitUntilBlocking(helper.pid(), SIGTERM, 10s)) << "main never began";
        harness::terminateEarly(helper, std::chrono::milliseconds(delayMs));
        ASSERT_FALSE(helper.running()) << "still running " << delayMs << " ms";
        EXPECT_TRUE(helper.exitedNormally()) << delayMs << " ms: signal " << helper.termSignal();
        EXPECT_EQ(helper.exitStatus(), 0) << delayMs << " ms: " << helper.err();
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, EarlySigterm, ::testing::Values("tap", "watch"),
                         [](const auto& info) { return std::string(info.param); });

// ---------------------------------------------------------------------------------------------
// Resource limits, set by the shell before the helper is executed. Whatever the limit, the helper
// either works (probe answers; tap starts, watch lists, and both end on SIGTERM with 0) or ends
// with status 1 and an error line naming the step that could not be done; stderr holds JSON
// lines only, and nothing is blamed on the system (`unsupported`) while a server runs.

struct LimitCase {
    const char* name;
    const char* command;
    const char* limit;  // the ulimit option
    std::vector<int> values;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class ResourceLimit : public ::testing::TestWithParam<LimitCase> {};

// Whether the manual page lists `message` among the error messages, as a word of its own (bold, or
// quoted in a list of steps): a parent can tell only what is documented.
bool manPageNames(const std::string& message) {
    static const std::string page = [] {
        std::ifstream in(VESKO_MAN_PAGE);
        std::string text;
        char previous = 0;
        for (auto it = std::istreambuf_iterator<char>(in); it != std::istreambuf_iterator<char>(); ++it) {
            if (previous == '\\' && *it == '-') text.back() = '-';  // roff's \- is a plain hyphen here
            else text += *it;
            previous = *it;
        }
        return text;
    }();
    return page.find("\"" + message + "\"") != std::string::npos || page.find(".B " + message + "\n") != std::string::npos;
}

std::vector<int> range(int from, int to, int step) {
    std::vector<int> values;
    for (int v = from; v <= to; v += step) values.push_back(v);
    return values;
}

// Address space in KiB: finely where the helper's own threads and PipeWire's context run out,
// coarsely above.
std::vector<int> addressSpaceSteps() {
    std::vector<int> values = range(16 * 1024, 64 * 1024, 2 * 1024);
    for (int v : range(80 * 1024, 200 * 1024, 20 * 1024)) values.push_back(v);
    return values;
}

TEST_P(ResourceLimit, EndsInAJsonLineAndASpecifiedStatus) {
    const LimitCase& c = GetParam();
    if (std::string(c.limit) == "-v" && kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here allows";
    // Out of descriptors, the sanitizer runtimes fail on their own: UBSan's vptr check tests
    // memory through a pipe it cannot open and reports a valid object as invalid, LeakSanitizer
    // cannot read /proc at exit. Their reports would not be the helper's.
    if (std::string(c.limit) == "-n" && kAddressSanitizer)
        GTEST_SKIP() << "the sanitizer runtimes need descriptors of their own";
    const std::string command = c.command;
    std::map<std::string, int> outcomes;  // what happened, how often: for the report
    for (int value : c.values) {
        // Descriptors the test runner left open would count against the limit: closed first. Below
        // 5 descriptors the dynamic loader itself cannot open the libraries: not the helper's to
        // answer for.
        const std::string script = "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit " + std::string(c.limit) + " " +
                                   std::to_string(value) + " && exec \"$0\" \"$@\"";
        harness::ChildProcess helper({"/bin/sh", "-c", script, VESKO_AUDIO_PATH, command});
        const auto working = [&] {
            if (command == "tap") return helper.err().find("\"started\"") != std::string::npos;
            if (command == "watch") return helper.out().find("{\"inputs\":") != std::string::npos;
            return false;
        };
        const bool ended = helper.pumpUntil([&] { return working() || !helper.running(); }, 20s);
        ASSERT_TRUE(ended) << c.limit << " " << value << ": neither working nor ended; stderr " << helper.err();
        const bool worked = working();
        if (worked) {
            helper.pumpFor(200ms);
            helper.signal(SIGTERM);
        }
        ASSERT_TRUE(helper.waitExit(10s)) << c.limit << " " << value << ": did not end; stderr " << helper.err();
        ASSERT_TRUE(helper.exitedNormally())
            << c.limit << " " << value << ": signal " << helper.termSignal() << "; stderr " << helper.err();
        for (const Json& line : jsonLines(helper.err()))
            ASSERT_TRUE(line.is_object()) << c.limit << " " << value << ": " << helper.err();
        if (command == "probe") {
            EXPECT_EQ(helper.exitStatus(), 0) << c.limit << " " << value << ": " << helper.err();
            const Json result = Json::parse(helper.out(), nullptr, false);
            ASSERT_TRUE(result.is_object()) << c.limit << " " << value << ": " << helper.out();
            ++outcomes[result.value("supported", false) ? "supported" : "unsupported"];
            continue;
        }
        if (worked) {
            EXPECT_EQ(helper.exitStatus(), 0) << c.limit << " " << value << ": " << helper.err();
            ++outcomes["worked"];
            continue;
        }
        EXPECT_EQ(helper.exitStatus(), 1) << c.limit << " " << value << ": " << helper.err();
        const std::vector<Json> lines = jsonLines(helper.err());
        ASSERT_FALSE(lines.empty()) << c.limit << " " << value << ": ended without a word";
        const Json& last = lines.back();
        EXPECT_EQ(last.value("event", ""), "error") << c.limit << " " << value << ": " << helper.err();
        EXPECT_NE(last.value("message", ""), "unsupported") << c.limit << " " << value << ": " << helper.err();
        EXPECT_LT(last.value("status", 0), 0) << c.limit << " " << value << ": " << helper.err();
        EXPECT_TRUE(manPageNames(last.value("message", ""))) << c.limit << " " << value << ": " << helper.err();
        ++outcomes[last.value("message", "")];
    }
    std::string summary;
    for (const auto& [what, times] : outcomes) summary += " " + what + "=" + std::to_string(times);
    RecordProperty("outcomes", summary);
    std::cout << c.name << ":" << summary << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResourceLimit,
    ::testing::Values(LimitCase{"ProbeDescriptors", "probe", "-n", range(5, 40, 1)},
                      LimitCase{"TapDescriptors", "tap", "-n", range(5, 48, 1)},
                      LimitCase{"WatchDescriptors", "watch", "-n", range(5, 40, 1)},
                      LimitCase{"ProbeAddressSpaceMiB", "probe", "-v", addressSpaceSteps()},
                      LimitCase{"TapAddressSpaceMiB", "tap", "-v", addressSpaceSteps()},
                      LimitCase{"WatchAddressSpaceMiB", "watch", "-v", addressSpaceSteps()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesko::pipewire_test
