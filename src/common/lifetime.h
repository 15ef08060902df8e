#pragma once
// How a running tap or watch ends: a termination signal, or end of file on stdin (the parent has
// gone). Either way a cleanup runs on the main queue and the process exits 0, printing nothing.
#include <chrono>
#include <functional>

namespace vesko {

// How long an end request waits for the main queue to run its cleanup before the process ends
// without it (status 0 all the same): the parent sees the end within a second in every state.
inline constexpr std::chrono::milliseconds kEndGrace{500};

// Main thread, before parking, once. SIGTERM, SIGINT and SIGHUP stop ending the process by their
// default action; each runs `cleanup` on the main queue, then exits 0 (see kEndGrace).
void onTerminate(std::function<void()> cleanup);

// Main thread, before parking, once. Reads stdin on the utility queue and drops what arrives; at
// end of file (or a read error) runs cleanupOnExit() on the main queue, then exits 0 (see
// kEndGrace).
void watchParent();

}  // namespace vesko
