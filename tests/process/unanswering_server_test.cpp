// A PipeWire socket that accepts connections and never answers (a server hung at start, or
// something else listening under its name): no command may take it for a server. tap and watch
// end with an error line and status 1, never `started` or an inputs line; probe says unsupported.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "process/child_process.h"

namespace vesko::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Listens on <dir>/pipewire-0, accepts every connection and holds it, reading nothing and
// writing nothing, until destroyed.
class SilentServer {
public:
    SilentServer() {
        char pattern[] = "/tmp/vesko-silent-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir_ + "/pipewire-0";
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0)
            return;
        thread_ = std::thread([this] {
            while (!stopping_) {
                pollfd readable{listener_, POLLIN, 0};
                if (::poll(&readable, 1, 50) <= 0) continue;
                const int held = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (held >= 0) held_.push_back(held);
            }
        });
    }
    ~SilentServer() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : held_) ::close(fd);
        ::close(listener_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::vector<std::string> environment() const {
        return {"PIPEWIRE_RUNTIME_DIR=" + dir_, "XDG_RUNTIME_DIR=" + dir_, "PIPEWIRE_REMOTE=pipewire-0"};
    }

private:
    std::string dir_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::vector<int> held_;  // the accepting thread's
    std::thread thread_;
};

struct Case {
    const char* name;
    const char* command;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class UnansweringServer : public ::testing::TestWithParam<Case> {};

TEST_P(UnansweringServer, IsNoServerToStartOn) {
    const SilentServer server;
    ChildOptions options;
    options.extraEnvironment = server.environment();
    ChildProcess helper({VESKO_AUDIO_PATH, GetParam().command}, options);
    // The helper gives the server a few seconds to answer its first round trip.
    ASSERT_TRUE(helper.waitExit(20s)) << helper.err();
    ASSERT_TRUE(helper.exitedNormally()) << "signal " << helper.termSignal();
    if (std::string(GetParam().command) == "probe") {
        EXPECT_EQ(helper.exitStatus(), 0);
        EXPECT_EQ(helper.err(), "");
        const json result = json::parse(helper.out(), nullptr, false);
        ASSERT_TRUE(result.is_object()) << helper.out();
        EXPECT_EQ(result.at("supported"), false);
        EXPECT_EQ(result.at("permission"), "unknown");
    } else {
        EXPECT_EQ(helper.exitStatus(), 1);
        EXPECT_EQ(helper.out(), "");
        EXPECT_EQ(helper.err(), R"({"event":"error","message":"server did not answer","status":-110})"
                                "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, UnansweringServer,
                         ::testing::Values(Case{"Tap", "tap"}, Case{"Watch", "watch"}, Case{"Probe", "probe"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesko::testing
