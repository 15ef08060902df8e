#pragma once
// A child process with pipes on its stdin, stdout and stderr, as the parent application holds
// them. Output is collected while waiting; nothing blocks for longer than the timeout given.
#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vesko::testing {

struct ChildOptions {
    bool stdinAtEof = false;                    // stdin is /dev/null instead of a pipe
    bool stdinNonBlocking = false;              // the child's stdin pipe is in non-blocking mode
    bool emptyArgumentVector = false;           // runs argv[0] with an argument vector of no elements
    bool stdoutBroken = false;                  // stdout is a pipe nobody reads: writes fail with EPIPE
    bool stderrBroken = false;                  // the same for stderr
    bool stdoutFull = false;                    // stdout is a pipe already full that the parent never
                                                // reads: the child's first write blocks for good
    bool stderrFull = false;                    // the same for stderr, in a pipe of 4 KiB where the
                                                // system can size it
    bool stdoutNonBlocking = false;             // the child's stdout pipe is in non-blocking mode:
                                                // its writes return EAGAIN while the pipe is full
    std::string stdoutFile;                     // non-empty: stdout is this file, made afresh
    std::vector<std::string> extraEnvironment;  // "NAME=value" entries; they replace the test's own
    std::vector<std::string> removeEnvironment;  // names left out of the test's own environment
};

class ChildProcess {
public:
    ChildProcess(std::vector<std::string> argv, ChildOptions options = {});
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Writes all of `bytes` to the child's stdin while collecting its output; false when the child
    // stops reading for longer than the timeout, or the pipe breaks.
    bool writeStdin(const std::string& bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void closeStdin();
    // Closes the parent's reading end of stdout: the child's next writes fail with EPIPE.
    void closeStdout();
    void signal(int signo);

    // Collects output until `done` holds or the timeout passes; true when `done` held.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    bool waitForStdout(const std::string& text, std::chrono::milliseconds timeout);
    bool waitForStderr(const std::string& text, std::chrono::milliseconds timeout);
    // Collects output for a while, whatever happens.
    void pumpFor(std::chrono::milliseconds duration);
    // Collects stderr only, leaving stdout unread, until `text` is on it; false on timeout.
    bool waitForStderrOnly(const std::string& text, std::chrono::milliseconds timeout);
    // A slow reader: at most `bytes` of stdout every `interval` (stderr as it comes), for `duration`.
    void pumpSlowlyFor(std::chrono::milliseconds duration, std::size_t bytes, std::chrono::milliseconds interval);

    // Waits for the exit, collecting the rest of the output. False on timeout (the child is then
    // killed).
    bool waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool running();

    bool exitedNormally() const { return exited_; }
    int exitStatus() const { return exitStatus_; }
    int termSignal() const { return termSignal_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    // Reads what is there; at most `stdoutLimit` bytes of stdout (0: none at all, -1: no limit).
    void pumpOnce(int timeoutMs, std::ptrdiff_t stdoutLimit = -1);
    void reap(bool block);

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    int unreadStdout_ = -1;  // stdoutFull: held open, never read
    int unreadStderr_ = -1;  // stderrFull: held open, never read
    bool reaped_ = false;
    bool exited_ = false;
    int exitStatus_ = -1;
    int termSignal_ = 0;
    std::string out_;
    std::string err_;
};

}  // namespace vesko::testing
