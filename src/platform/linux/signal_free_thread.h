#pragma once
// Threads of the program's own queues take no signals: a process signal goes to a thread that
// waits for it or has its default action, and a blocking read on a queue thread is never
// interrupted.
#include <csignal>
#include <pthread.h>
#include <thread>
#include <utility>

namespace vesko::platform {

// Starts `body` on a new thread with every process signal blocked (it inherits the mask in place
// at its creation); the caller's own mask is restored even if the thread cannot start. Faults
// raised by the thread itself stay unblocked, so a crash there still reaches its handler
// (a sanitizer's report) instead of killing the process silently.
template <class Body>
std::thread startSignalFreeThread(Body&& body) {
    sigset_t blocked, previous;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&blocked, fault);
    pthread_sigmask(SIG_SETMASK, &blocked, &previous);
    struct Restore {
        sigset_t mask;
        ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{previous};
    return std::thread(std::forward<Body>(body));
}

}  // namespace vesko::platform
