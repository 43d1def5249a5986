/*
 * Runs one child program with its standard input, output and error on three anonymous pipes.
 * CreatePipes must come before a launch, which hands the child its pipe ends, closes them here and
 * starts draining standard error in the background; reads then come from the output pipe. ExitCode
 * polls and WaitForExit blocks, and both keep the code once the child has ended. Release deletes
 * the drain, closes all pipes and clears the pid, so a new CreatePipes and launch can follow.
 */
#include "utils/process.h"

#include <cerrno>
#include <vector>

#include "platform/launch.h"
#include "platform/processes.h"
#include "platform/utf8.h"

namespace Utils {

// The platform's sentinel values are returned unchanged by ExitCode and the timed read, so the
// public constants must equal them.
static_assert(kStillActive == platform::kStillRunning);
static_assert(kNoOutputYet == platform::kReadTimedOut);

// Pipe ------------------------------------------------------------------------------------

void Pipe::Create() {
    // Closing first keeps a second Create on the same pipe from leaking the earlier descriptors.
    Close();
    if (!platform::OpenPipe(read_, write_)) throw Exception(errno);
}

void Pipe::CloseRead() {
    platform::CloseFd(read_);
    read_ = -1;
}

void Pipe::CloseWrite() {
    platform::CloseFd(write_);
    write_ = -1;
}

void Pipe::Close() {
    CloseRead();
    CloseWrite();
}

// ChildProcess ----------------------------------------------------------------------------

// The child's standard error, read and dropped in the background.
struct ChildProcess::Drain {
    explicit Drain(int fd) : drain(fd) {}
    platform::PipeDrain drain;
};

void ChildProcess::CreatePipes() {
    error_.Create();
    output_.Create();
    input_.Create();
}

void ChildProcess::Launch(const std::wstring& commandLine) {
    LaunchArguments(platform::SplitCommandLine(commandLine));
}

void ChildProcess::LaunchProgram(const std::wstring& programPath, const std::wstring& argumentLine) {
    // The split's first token is a program name with rules of its own; a stand-in takes it.
    std::vector<std::wstring> arguments = platform::SplitCommandLine(L"p " + argumentLine);
    arguments[0] = programPath;
    LaunchArguments(arguments);
}

void ChildProcess::LaunchArguments(const std::vector<std::wstring>& arguments) {
    if (pid_ > 0) throw Exception(EBUSY);  // one process per object
    // The ends given to the child are closed after a launch or a Release, so CreatePipes must run
    // again before the next launch.
    if (error_.WriteFd() < 0 || output_.WriteFd() < 0 || input_.ReadFd() < 0) throw Exception(EBADF);
    if (arguments.empty() || arguments[0].empty()) throw Exception(EINVAL);
    platform::LaunchRequest request;
    for (const auto& a : arguments) request.argv.push_back(platform::WideToUtf8(a));
    request.stdinFd = input_.ReadFd();
    request.stdoutFd = output_.WriteFd();
    request.stderrFd = error_.WriteFd();
    const platform::LaunchResult started = platform::Launch(request);
    if (started.pid <= 0) throw Exception(started.error);

    pid_ = started.pid;
    exited_ = false;
    exitCode_ = kStillActive;
    // The child's ends belong to the child now.
    output_.CloseWrite();
    error_.CloseWrite();
    input_.CloseRead();
    // The drain reads from the error pipe's read end, which stays open until Release deletes the
    // drain and closes the pipe.
    drain_ = new Drain(error_.ReadFd());
}

long ChildProcess::ReadOutput(char* buffer, std::size_t size) {
    return platform::ReadFd(output_.ReadFd(), buffer, size);
}

long ChildProcess::ReadOutput(char* buffer, std::size_t size, std::chrono::milliseconds wait) {
    return platform::ReadFdWithin(output_.ReadFd(), buffer, size, static_cast<int>(wait.count()));
}

std::size_t ChildProcess::OutputReady() const {
    return platform::BytesReady(output_.ReadFd());
}

uint32_t ChildProcess::ExitCode() {
    if (pid_ <= 0 || exited_) return exitCode_;
    exitCode_ = platform::PollExit(pid_);
    // While the child still runs, exited_ stays false and the next call polls again; after that
    // the cached code is returned.
    exited_ = exitCode_ != platform::kStillRunning;
    return exitCode_;
}

uint32_t ChildProcess::WaitForExit() {
    if (pid_ <= 0 || exited_) return exitCode_;
    exitCode_ = platform::WaitExit(pid_);
    exited_ = true;
    return exitCode_;
}

void ChildProcess::Release() {
    if (drain_) {
        delete drain_;
        drain_ = nullptr;
    }
    error_.Close();
    output_.Close();
    input_.Close();
    if (pid_ > 0 && !exited_) (void)ExitCode();  // reap it if it has ended
    pid_ = -1;
}

}  // namespace Utils
