/*
 * Spawns a program with its standard streams on pipes, gathers its output into strings and records
 * how it ended. The constructor sets up the descriptors, signals and environment, spawns the child
 * and keeps the parent's pipe ends. The waiting methods then come down to repeated pumpOnce calls,
 * which move bytes into out_ and err_ and close a stream at its end, while reap stores the exit
 * result once. A descriptor of -1 means that stream is closed or not in use, and the pumping and
 * waiting code relies on this to skip it.
 */
#include "process/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vesko::testing {

namespace {
using Clock = std::chrono::steady_clock;

// Taken by reference and reset to -1, so a second call does nothing and cannot close a number that
// has since been reused.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// pipe2(O_CLOEXEC) where there is none (macOS): the test is single-threaded while it spawns.
bool closeOnExecPipe(int fds[2]) {
    if (::pipe(fds) != 0) return false;
    for (int i = 0; i < 2; ++i) ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    return true;
}
}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, ChildOptions options) {
    std::signal(SIGPIPE, SIG_IGN);  // the test itself must survive writing to a dead child
    int in[2], out[2], err[2];
    if (!closeOnExecPipe(in) || !closeOnExecPipe(out) || !closeOnExecPipe(err))
        throw std::runtime_error("pipe");

    // A broken stream: its reader is gone before the child starts, so every write fails (EPIPE).
    if (options.stdoutBroken) ::close(out[0]), out[0] = -1;
    if (options.stderrBroken) ::close(err[0]), err[0] = -1;

    // Filled through a non-blocking moment; the child then gets it blocking, as parents give it.
    auto fill = [](int fd) {
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        // Writes this small go into a pipe whole or not at all, so the loop ends with EAGAIN once
        // no block fits: a 4096-byte pipe takes eight blocks and the ninth write fails.
        const std::string block(512, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::fcntl(fd, F_SETFL, flags);
    };
    if (options.stdoutFull) fill(out[1]);
    if (options.stderrFull) {
#ifdef F_SETPIPE_SZ
        ::fcntl(err[1], F_SETPIPE_SZ, 4096);
#endif
        fill(err[1]);
    }

    // Shared by both ends' file description: the child's reads then return EAGAIN when empty.
    if (options.stdinNonBlocking) ::fcntl(in[0], F_SETFL, ::fcntl(in[0], F_GETFL) | O_NONBLOCK);
    // The same for the writing end the child gets: its writes return EAGAIN while the pipe is full.
    if (options.stdoutNonBlocking) ::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) | O_NONBLOCK);
    // A file for stdout: the pipe's reading end goes, so waitExit does not wait for it.
    if (!options.stdoutFile.empty()) ::close(out[0]), out[0] = -1;

    // The pipe ends are close-on-exec, but the dup2 copies on 0, 1 and 2 are not, so just those
    // copies outlive the exec. If the child kept in[1], closing stdin here would never give it end
    // of file.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdinAtEof)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (options.stdoutFile.empty())
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    // The child starts as a parent application would start it: default dispositions, no mask.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // An ignored signal stays ignored across exec. Without this reset the child would inherit the
    // SIGPIPE setting made at the top of this constructor.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // Names dropped from the inherited environment. With "PIPEWIRE_DEBUG=5" as an extra entry, the
    // name "PIPEWIRE_DEBUG" is added here, so the child sees one value, not two. Removal touches
    // inherited entries alone: a name in both lists still reaches the child with its extra value.
    std::vector<std::string> leftOut = options.removeEnvironment;
    for (const auto& extra : options.extraEnvironment) leftOut.push_back(extra.substr(0, extra.find('=')));
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(leftOut.begin(), leftOut.end(), name) == leftOut.end()) environment.push_back(entry);
    }
    for (auto& extra : options.extraEnvironment) environment.push_back(extra);
    // These point into the strings of argv and environment, so neither vector may change until the
    // spawn is done.
    std::vector<char*> argvPointers, envPointers;
    if (!options.emptyArgumentVector)
        for (auto& a : argv) argvPointers.push_back(a.data());
    argvPointers.push_back(nullptr);
    for (auto& e : environment) envPointers.push_back(e.data());
    envPointers.push_back(nullptr);

    // The program path is passed apart from the argument vector, which is why an empty vector can
    // still be started. The error comes back as the return value, not in errno.
    int rc = posix_spawn(&pid_, argv.at(0).c_str(), &actions, &attributes, argvPointers.data(), envPointers.data());
    // The parent's copies of the child's ends are closed below whether or not the spawn worked. An
    // open copy of a writing end would keep reads here from ever seeing end of file.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        if (out[0] >= 0) ::close(out[0]);
        if (err[0] >= 0) ::close(err[0]);
        throw std::runtime_error(std::string("spawn ") + argv[0] + ": " + std::strerror(rc));
    }
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    if (options.stdinAtEof) closeFd(stdin_);
    // After the swap stdout_ is -1, so pumping skips the full pipe and waitExit does not wait for
    // it. The reading end stays open, since closing it would turn the child's blocked write into
    // EPIPE.
    if (options.stdoutFull) std::swap(stdout_, unreadStdout_);
    if (options.stderrFull) std::swap(stderr_, unreadStderr_);
}

ChildProcess::~ChildProcess() {
    // The blocking reap after the kill leaves no zombie behind.
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    closeFd(stdin_);
    closeFd(stdout_);
    closeFd(stderr_);
    closeFd(unreadStdout_);
    closeFd(unreadStderr_);
}

bool ChildProcess::writeStdin(const std::string& bytes, std::chrono::milliseconds timeout) {
    if (stdin_ < 0) return false;
    // Non-blocking, so a child that stops reading cannot hang the test.
    const int flags = ::fcntl(stdin_, F_GETFL);
    ::fcntl(stdin_, F_SETFL, flags | O_NONBLOCK);
    std::size_t written = 0;
    // When the pipe is full the lambda returns false and pumpUntil reads the child's output before
    // the next try. A child that is itself blocked on writing output can thus go on and read its
    // input.
    const bool done = pumpUntil(
        [&] {
            while (written < bytes.size()) {
                ssize_t n = ::write(stdin_, bytes.data() + written, bytes.size() - written);
                if (n > 0) {
                    written += static_cast<std::size_t>(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    return n < 0 && errno != EAGAIN;  // a broken pipe ends the wait (and fails below)
                }
            }
            return true;
        },
        timeout);
    ::fcntl(stdin_, F_SETFL, flags);
    return done && written == bytes.size();
}

void ChildProcess::closeStdin() { closeFd(stdin_); }
void ChildProcess::closeStdout() { closeFd(stdout_); }
void ChildProcess::signal(int signo) { ::kill(pid_, signo); }

void ChildProcess::pumpOnce(int timeoutMs, std::ptrdiff_t stdoutLimit) {
    pollfd fds[2];
    int count = 0;
    // With a limit of 0 stdout is not even polled; unread data there would make each poll return
    // at once and turn the wait into a busy loop.
    if (stdout_ >= 0 && stdoutLimit != 0) fds[count++] = {stdout_, POLLIN, 0};
    if (stderr_ >= 0) fds[count++] = {stderr_, POLLIN, 0};
    // With no stream left to poll, sleeping keeps the callers' loops from spinning.
    if (count == 0) {
        ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
        return;
    }
    if (::poll(fds, count, timeoutMs) <= 0) return;
    for (int i = 0; i < count; ++i) {
        // A hangup is read as well: leftover bytes come first, and a later read of 0 closes the
        // stream.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[65536];
        std::size_t wanted = sizeof buffer;
        if (fds[i].fd == stdout_ && stdoutLimit > 0) wanted = std::min(wanted, static_cast<std::size_t>(stdoutLimit));
        ssize_t n = ::read(fds[i].fd, buffer, wanted);
        std::string& sink = fds[i].fd == stdout_ ? out_ : err_;
        if (n > 0) {
            sink.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            closeFd(fds[i].fd == stdout_ ? stdout_ : stderr_);
        }
    }
}

void ChildProcess::reap(bool block) {
    if (reaped_) return;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    // With WNOHANG a child that still runs gives 0, and nothing is recorded.
    if (r != pid_) return;
    reaped_ = true;
    if (WIFEXITED(status)) {
        exited_ = true;
        exitStatus_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        termSignal_ = WTERMSIG(status);
    }
}

// Not a plain query: it collects a child that has ended, which fills in the exit status or signal.
bool ChildProcess::running() {
    reap(false);
    return !reaped_;
}

bool ChildProcess::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    // The condition is tested before the clock, so a zero timeout still gets one check.
    while (!done()) {
        if (Clock::now() >= end) return false;
        pumpOnce(10);
    }
    return true;
}

bool ChildProcess::waitForStdout(const std::string& text, std::chrono::milliseconds timeout) {
    return pumpUntil([&] { return out_.find(text) != std::string::npos; }, timeout);
}

bool ChildProcess::waitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
    return pumpUntil([&] { return err_.find(text) != std::string::npos; }, timeout);
}

void ChildProcess::pumpFor(std::chrono::milliseconds duration) {
    pumpUntil([] { return false; }, duration);
}

bool ChildProcess::waitForStderrOnly(const std::string& text, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (err_.find(text) == std::string::npos) {
        if (Clock::now() >= end) return false;
        pumpOnce(10, 0);
    }
    return true;
}

void ChildProcess::pumpSlowlyFor(std::chrono::milliseconds duration, std::size_t bytes,
                                 std::chrono::milliseconds interval) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        // One read of stdout per interval: with 1000 bytes, 100 ms and a duration of 300 ms, at
        // most 3000 bytes are taken. The rest of each interval pumps stderr alone, waiting at
        // least 1 ms so that a remainder rounded down to 0 does not spin.
        const auto next = Clock::now() + interval;
        pumpOnce(0, static_cast<std::ptrdiff_t>(bytes));
        while (Clock::now() < next) pumpOnce(static_cast<int>(std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count())), 0);
    }
}

bool ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    // Exit alone is not enough, as output may still sit in the pipes; both streams must also have
    // reached their end or been closed.
    bool finished = pumpUntil([&] { return !running() && stdout_ < 0 && stderr_ < 0; }, timeout);
    if (!finished && running()) {
        ::kill(pid_, SIGKILL);
        reap(true);
        return false;
    }
    // A child that has ended counts as exited even if a stream stayed open until the timeout, as
    // when a process it started still holds the pipe.
    return finished || reaped_;
}

}  // namespace vesko::testing
