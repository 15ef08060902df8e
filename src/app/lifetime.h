#pragma once
// How a running tap or watch ends: a termination signal, or end of file on stdin (the parent has
// gone). Either way a cleanup runs on the main queue and the process exits 0, printing nothing.
#include <functional>

namespace vesko {

// Main thread, before parking, once. SIGTERM, SIGINT and SIGHUP stop ending the process by their
// default action; each runs `cleanup` on the main queue, then exits 0.
void onTerminate(std::function<void()> cleanup);

// Main thread, before parking, once. Reads stdin on the utility queue and drops what arrives; at
// end of file (or a read error) runs cleanupOnExit() on the main queue, then exits 0.
void watchParent();

}  // namespace vesko
