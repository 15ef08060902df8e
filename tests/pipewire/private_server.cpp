#include "pipewire/private_server.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vesko::testing {

namespace {

std::string runScript(const std::string& action, const std::string& directory, const std::string& access = "") {
    std::string command = std::string(VESKO_PRIVATE_PIPEWIRE) + " " + action + " '" + directory + "'";
    if (!access.empty()) command += " '" + access + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed");
    return output;
}

class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { privateServer().start(); }
    void TearDown() override { privateServer().tearDown(); }
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

}  // namespace

PrivateServer& privateServer() {
    static PrivateServer server;
    return server;
}

void PrivateServer::start(const std::string& access) {
    if (directory_.empty()) {
        char pattern[] = "/tmp/vesko-pipewire-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        directory_ = pattern;
    }
    // Nothing of a user's session may be reached from here on.
    for (const char* name : {"PIPEWIRE_REMOTE", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "PIPEWIRE_PROPS"})
        ::unsetenv(name);
    const std::string lines = runScript("start", directory_, access);
    std::size_t begin = 0;
    while (begin < lines.size()) {
        std::size_t end = lines.find('\n', begin);
        if (end == std::string::npos) end = lines.size();
        const std::string line = lines.substr(begin, end - begin);
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) ::setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
        begin = end + 1;
    }
}

void PrivateServer::stop() {
    if (!directory_.empty()) runScript("stop", directory_);
}

int PrivateServer::serverPid() const {
    std::ifstream file(directory_ + "/pipewire.pid");
    int pid = -1;
    return file >> pid ? pid : -1;
}

void PrivateServer::tearDown() {
    stop();
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
    directory_.clear();
}

std::string which(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string paths = path ? path : "/usr/bin:/bin";
    std::size_t begin = 0;
    while (begin <= paths.size()) {
        std::size_t end = paths.find(':', begin);
        if (end == std::string::npos) end = paths.size();
        const std::string candidate = paths.substr(begin, end - begin) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        begin = end + 1;
    }
    throw std::runtime_error(name + " not found on PATH");
}

int positiveFromEnvironment(const char* name, int otherwise) {
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : otherwise;
}

}  // namespace vesko::testing
