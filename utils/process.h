#pragma once
// A hidden child process with its standard handles redirected to pipes.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/exception.h"

namespace Utils {

constexpr uint32_t kStillActive = 259;  // exit code reported while the process runs
constexpr long kNoOutputYet = -2;       // a timed read that saw nothing arrive

// One anonymous pipe; both ends close on release (an end already closed is skipped).
class Pipe {
public:
    Pipe() = default;
    ~Pipe() { Close(); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void Create();  // throws Exception
    void Close();
    void CloseRead();
    void CloseWrite();
    int ReadFd() const { return read_; }
    int WriteFd() const { return write_; }

private:
    int read_ = -1;
    int write_ = -1;
};

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Release(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Error, output and input pipes, in that order. Throws Exception.
    void CreatePipes();
    // Starts the program named by the first token of the command line. The line is split into
    // arguments by the Windows rules; the environment and current folder are inherited. The
    // child's standard error is drained in the background and dropped, so a chatty child
    // never blocks. Throws Exception, carrying the system's reason, when the program cannot be
    // started (missing, not executable, not a program) or the pipes are missing.
    void Launch(const std::wstring& commandLine);
    // The same for the file at programPath, started exactly as named whatever its path holds
    // (blanks, quotes, any character), with the arguments split from argumentLine.
    void LaunchProgram(const std::wstring& programPath, const std::wstring& argumentLine);

    // Reads up to size bytes of the child's standard output, blocking until some arrive.
    // Returns the count, 0 at end of output, -1 on error.
    long ReadOutput(char* buffer, std::size_t size);
    // The same, waiting at most wait (zero: not at all); kNoOutputYet when nothing arrived.
    long ReadOutput(char* buffer, std::size_t size, std::chrono::milliseconds wait);
    // The bytes of output that can be read now without waiting.
    std::size_t OutputReady() const;
    // kStillActive while running, else the exit code (128 + signal for a killed child).
    uint32_t ExitCode();
    // Waits without time limit for the child to end; returns its exit code.
    uint32_t WaitForExit();
    pid_t Pid() const { return pid_; }

    // Closes every pipe end still open and forgets the process (it is reaped if it ended).
    void Release();

private:
    void LaunchArguments(const std::vector<std::wstring>& arguments);

    struct Drain;
    Pipe error_, output_, input_;
    pid_t pid_ = -1;
    bool exited_ = false;
    uint32_t exitCode_ = kStillActive;
    Drain* drain_ = nullptr;
};

}  // namespace Utils
