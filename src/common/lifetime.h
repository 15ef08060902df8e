#pragma once
// How a running tap or watch ends: a termination signal, or end of file on stdin (the parent has
// gone). Either way a cleanup runs on the main queue and the process exits 0, printing nothing.
//
// Termination signals are blocked from the first line of main (blockEndSignals) in the main
// thread, and so in every thread started after it; one arriving before the signal thread runs stays
// pending and is taken by it then. The same on both platforms: no handler, no ignore disposition
// and no dispatch signal source, so there is no moment at which an end request is lost or takes
// its default action.
#include <chrono>
#include <functional>

namespace vesko {

// How long an end request waits for the main queue to run its cleanup before the process ends
// without it (status 0 all the same): the parent sees the end within a second in every state.
inline constexpr std::chrono::milliseconds kEndGrace{500};

// Main thread, the first call of main, before any thread exists. Blocks SIGTERM, SIGINT and SIGHUP
// in the calling thread (and so in every thread it starts later).
void blockEndSignals();
// Main thread. Unblocks them again: a command that does not end on request (probe) keeps their
// default action, a pending one included.
void unblockEndSignals();

// Main thread, before parking, once. Starts the signal thread: it takes SIGTERM, SIGINT and SIGHUP
// (also one pending since blockEndSignals) and runs `cleanup` on the main queue, then exits 0 (see
// kEndGrace). False, with errno set, when the thread cannot be started.
bool onTerminate(std::function<void()> cleanup);

// Main thread, before parking, once. Reads stdin on the utility queue and drops what arrives; at
// end of file (or a read error) runs cleanupOnExit() on the main queue, then exits 0 (see
// kEndGrace). False, with errno set, when the reader cannot be started.
bool watchParent();

}  // namespace vesko
