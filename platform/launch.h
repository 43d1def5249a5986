#pragma once
// Starting programs and waiting for them: the one place that forks, spawns and reaps. Used by
// the child-process service (utils/process.h) and by the shell's "open" of an executable.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// The exit code a process reports while it is still running.
constexpr uint32_t kStillRunning = 259;

struct LaunchRequest {
    // argv[0] names the program: with a folder it is started from there, a bare name is looked
    // up in PATH.
    std::vector<std::string> argv;
    // Given to the child as its standard input, output and error; -1 leaves this process's own.
    int stdinFd = -1, stdoutFd = -1, stderrFd = -1;
    std::string folder;       // the child's working folder; empty: this process's
    bool newSession = false;  // the child leads a session of its own
};

// The outcome of a start: the child's pid, or -1 with the system's error number saying why
// (ENOENT missing, EACCES not executable, ENOEXEC not a program this system can run, EINVAL an
// empty argv, ...).
struct LaunchResult {
    pid_t pid = -1;
    int error = 0;
};

// Starts the program with this process's environment, every signal at its default action and
// none blocked.
LaunchResult Launch(const LaunchRequest& request);

// Starts the program so that nothing needs to reap it later: an intermediate child starts it
// and ends at once (and is reaped here), so the program is adopted by the system. Blocks only
// until the program has started or failed to. True when it started.
bool LaunchDetached(const LaunchRequest& request);

// Never blocks: kStillRunning while the process runs, else its exit code (128 + signal for a
// killed process; 1 when it was reaped elsewhere and its code is lost). Once an exit code is
// returned the process is gone; ask no more about that pid.
uint32_t PollExit(pid_t pid);
// Waits without time limit for the process to end; its exit code as PollExit gives it.
uint32_t WaitExit(pid_t pid);

// Pipe ends and reads for talking to a child. Both ends close on exec; a child receives its
// ends as its standard handles only.
bool OpenPipe(int& readFd, int& writeFd);
void CloseFd(int fd);  // -1 is skipped
// Reads up to size bytes, blocking until some arrive: the count, 0 at end, -1 on error.
long ReadFd(int fd, char* buffer, std::size_t size);
// ReadFd that waits at most timeoutMs (0: not at all) for something to read; kReadTimedOut
// when nothing arrived in that time.
constexpr long kReadTimedOut = -2;
long ReadFdWithin(int fd, char* buffer, std::size_t size, int timeoutMs);
// The bytes a pipe holds now, readable without waiting (0 when unknown).
std::size_t BytesReady(int fd);

// Reads a pipe in the background and drops what arrives, so a child that writes a lot there
// never blocks on a full pipe. Stops at end of data or when destroyed (a grandchild may keep
// the pipe open, so the stop does not wait for the end). Does not close the pipe.
class PipeDrain {
public:
    explicit PipeDrain(int fd);
    ~PipeDrain();
    PipeDrain(const PipeDrain&) = delete;
    PipeDrain& operator=(const PipeDrain&) = delete;

private:
    int fd_;
    int wake_;
    std::thread thread_;
};

}  // namespace platform
