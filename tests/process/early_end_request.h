#pragma once
// An end request at the very start of a helper's life, as the parent may send it: SIGTERM a few
// milliseconds after main began. "Began" is seen from outside: the main thread's blocked-signal
// mask (Linux's /proc/<pid>/status, SigBlk) holds SIGTERM, which the program sets first of all;
// before that the process is still the dynamic loader's, which no program can guard.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <thread>

#include "process/child_process.h"

namespace vesko::testing {

// True once the main thread of `pid` blocks `signo`; false when it has not within `timeout`.
inline bool waitUntilBlocking(pid_t pid, int signo, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) != 0) continue;
            const std::uint64_t mask = std::stoull(line.substr(7), nullptr, 16);
            if (mask & (std::uint64_t{1} << (signo - 1))) return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// Sends SIGTERM `delay` after `child`'s main began, and waits for its end. The caller checks how
// it ended.
inline void terminateEarly(ChildProcess& child, std::chrono::milliseconds delay) {
    if (!waitUntilBlocking(child.pid(), SIGTERM, std::chrono::seconds(10))) return;
    std::this_thread::sleep_for(delay);
    child.signal(SIGTERM);
    child.waitExit(std::chrono::seconds(10));
}

}  // namespace vesko::testing
