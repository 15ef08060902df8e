// The Linux audio-capture permission, through `vesko-audio probe`, against a private PipeWire
// server of the test's own (own runtime, config and state directories; never the user's).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "process/child_process.h"

namespace vesko::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kServerBinary = "/usr/bin/pipewire";
const fs::path kStockConfig = "/usr/share/pipewire/pipewire.conf";

// Private directories, pointed to by the environment while the object lives.
class PrivateSession {
public:
    // Any PipeWire location set in the caller's environment is cleared too, since it would take
    // precedence over the private XDG runtime directory and lead the client to another server.
    PrivateSession() {
        std::string pattern = (fs::temp_directory_path() / "vesko-pw-XXXXXX").string();
        // mkdtemp replaces the XXXXXX inside pattern's own buffer, so the string has to be
        // writable.
        root_ = ::mkdtemp(pattern.data());
        for (const char* dir : {"runtime", "config/pipewire", "state"}) fs::create_directories(root_ / dir);
        // Replaces the mode create_directories left with exactly 0700, the owner-only access the
        // XDG rules ask of a runtime directory.
        fs::permissions(root_ / "runtime", fs::perms::owner_all);
        for (auto [name, dir] : {std::pair{"XDG_RUNTIME_DIR", "runtime"}, {"XDG_CONFIG_HOME", "config"},
                                 {"XDG_STATE_HOME", "state"}}) {
            if (const char* old = std::getenv(name)) saved_.emplace_back(name, old);
            else saved_.emplace_back(name, std::nullopt);
            ::setenv(name, (root_ / dir).c_str(), 1);
        }
        ::unsetenv("PIPEWIRE_RUNTIME_DIR");
        ::unsetenv("PIPEWIRE_REMOTE");
    }
    // The server object goes first, while its directories still exist; only then are the variables
    // put back and the tree removed.
    ~PrivateSession() {
        server_.reset();
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Starts the server on the stock configuration with `from` replaced by `to`; true once its
    // socket is there.
    bool startServer(const std::string& from = "", const std::string& to = "") {
        std::ifstream stock(kStockConfig);
        std::stringstream text;
        text << stock.rdbuf();
        std::string config = text.str();
        // An empty `from` keeps the stock text. Otherwise the first match alone is replaced, and a
        // missing match returns false, so a test cannot run on a configuration that lacks its
        // change.
        if (!from.empty()) {
            const auto at = config.find(from);
            if (at == std::string::npos) return false;
            config.replace(at, from.size(), to);
        }
        std::ofstream(root_ / "config/pipewire/pipewire.conf") << config;
        server_ = std::make_unique<ChildProcess>(std::vector<std::string>{kServerBinary.string()});
        const fs::path socket = root_ / "runtime/pipewire-0";
        // Polls up to 200 times, 10 ms apart, so about two seconds before giving up.
        for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(10ms);
        return fs::exists(socket);
    }

private:
    fs::path root_;
    // nullopt marks a variable that was unset, which the destructor unsets again instead of
    // leaving it empty.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::unique_ptr<ChildProcess> server_;
};

// Expects status 0 whatever the permission, so a denial has to show in the JSON. Output that is
// not JSON makes parse throw, which fails the test.
nlohmann::json probe(std::string* err) {
    ChildProcess child({VESKO_AUDIO_PATH, "probe"});
    EXPECT_TRUE(child.waitExit(15s));
    EXPECT_EQ(child.exitStatus(), 0);
    *err = child.err();
    return nlohmann::json::parse(child.out());
}

class ProbePipeWire : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running at all.
        if (!fs::exists(kServerBinary) || !fs::exists(kStockConfig)) GTEST_SKIP() << "no PipeWire server installed";
    }
};

TEST_F(ProbePipeWire, AcceptedClientWithFullAccessIsGranted) {
    PrivateSession session;
    ASSERT_TRUE(session.startServer());
    std::string err;
    const auto line = probe(&err);
    EXPECT_EQ(line["supported"], true);
    EXPECT_EQ(line["permission"], "granted");
    EXPECT_EQ(err, "");
}

// The rejected entry must be the same VESKO_AUDIO_PATH string that probe() launches, or the
// comparison would not match.
TEST_F(ProbePipeWire, ClientRefusedByTheServerIsDenied) {
    PrivateSession session;
    // The access module compares a client's argv[0] with its rejected list.
    ASSERT_TRUE(session.startServer("#access.rejected = [ ]", "access.rejected = [ \"" VESKO_AUDIO_PATH "\" ]"));
    std::string err;
    const auto line = probe(&err);
    EXPECT_EQ(line["permission"], "denied");
    EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace vesko::testing
