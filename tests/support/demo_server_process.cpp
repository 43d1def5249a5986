/*
 * Starts the demo server as a child with fork and execv, its standard output on a pipe the parent
 * reads, and takes the first line it prints as the base address. Each wait for a byte of that line
 * is bounded by kStartLimitMs. The constructor leaves pid_, readFd_ and baseUrl_ for Started, Stop
 * and the destructor. Stop ends the child with SIGTERM and clears pid_, so the destructor only
 * kills and reaps a child that Stop has not ended.
 */
#include "tests/support/demo_server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/wait_until.h"

namespace testsupport {

namespace {

constexpr int kStartLimitMs = 20000;   // from the start to the address line
constexpr std::size_t kLineCap = 200;  // an address line is far shorter

}  // namespace

DemoServerProcess::DemoServerProcess(const std::filesystem::path& program,
                                     const std::vector<std::string>& args,
                                     const std::filesystem::path& logFile) {
    // Everything the child needs is prepared before fork: the child only calls
    // async-signal-safe functions.
    std::vector<std::string> argCopy = {program.string()};
    argCopy.insert(argCopy.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argCopy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // O_CLOEXEC keeps this descriptor out of the server; the dup2 copy on standard error has no
    // such flag and survives execv.
    const int log =
        logFile.empty() ? -1 : open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int out[2];
    // On failure pid_ stays -1, so Started() is false, Stop() returns -1 and the destructor does
    // nothing.
    if (pipe2(out, O_CLOEXEC) != 0) {
        if (log >= 0) close(log);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        if (log >= 0) dup2(log, STDERR_FILENO);
        execv(argv[0], argv.data());
        // 127 when execv fails: the parent then reads end-of-file, and baseUrl_ stays empty.
        _exit(127);
    }
    close(out[1]);
    if (log >= 0) close(log);
    readFd_ = out[0];
    // After a failed fork, readFd_ is already set, so the destructor still closes it.
    if (pid_ < 0) return;

    // The server prints its address once it accepts connections.
    std::string line;
    char c;
    // kLineCap stops a server that prints 200 bytes with no newline; baseUrl_ then stays empty.
    while (line.size() < kLineCap) {
        struct pollfd p {
            readFd_, POLLIN, 0
        };
        // Reading one byte at a time leaves any later output in the pipe. A timeout or end-of-file
        // ends the loop.
        if (poll(&p, 1, kStartLimitMs) <= 0 || read(readFd_, &c, 1) != 1) break;
        if (c == '\n') {
            while (!line.empty() && (line.back() == '/' || line.back() == '\r')) line.pop_back();
            baseUrl_ = line;
            break;
        }
        line += c;
    }
}

DemoServerProcess::~DemoServerProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (readFd_ >= 0) close(readFd_);
}

int DemoServerProcess::Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    // If the 10 s pass, pid_ stays set, so the destructor still sends SIGKILL.
    if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(10)))
        return -1;
    pid_ = -1;
    // A server killed by SIGTERM gives 128 + 15 = 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testsupport
