#pragma once
// Threads of the program's own queues take no signals: the kernel then hands every process signal
// to the main thread, whose main loop serves the signal sources, and a blocking read on a queue
// thread is never interrupted.
#include <csignal>
#include <pthread.h>
#include <thread>
#include <utility>

namespace vesko::platform {

// Starts `body` on a new thread with every signal blocked (it inherits the mask in place at its
// creation); the caller's own mask is left as it was.
template <class Body>
std::thread startSignalFreeThread(Body&& body) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread thread(std::forward<Body>(body));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

}  // namespace vesko::platform
