#include "utils/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/processes.h"
#include "platform/utf8.h"

extern char** environ;

namespace Utils {

// Pipe ------------------------------------------------------------------------------------

void Pipe::Create() {
    Close();
    int fds[2];
    // Both ends close on exec; the child receives its ends through dup2, which clears the flag
    // on the copy only.
    if (pipe2(fds, O_CLOEXEC) != 0) throw Exception();
    read_ = fds[0];
    write_ = fds[1];
}

void Pipe::CloseRead() {
    if (read_ >= 0) close(read_);
    read_ = -1;
}

void Pipe::CloseWrite() {
    if (write_ >= 0) close(write_);
    write_ = -1;
}

void Pipe::Close() {
    CloseRead();
    CloseWrite();
}

// ChildProcess ----------------------------------------------------------------------------

// Reads the child's standard error and drops it, so a child that writes a lot there never
// blocks on a full pipe. Stopped through an eventfd, since a grandchild may keep the pipe open.
struct ChildProcess::Drain {
    int fd;
    int wake;
    std::thread thread;

    Drain(int errorFd) : fd(errorFd), wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        thread = std::thread([this] {
            char sink[16384];
            for (;;) {
                pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
                int count = wake >= 0 ? 2 : 1;
                if (poll(fds, static_cast<nfds_t>(count), -1) < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                if (count == 2 && fds[1].revents) return;
                if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                    ssize_t n = read(fd, sink, sizeof sink);
                    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
                }
            }
        });
    }
    ~Drain() {
        if (wake >= 0) {
            uint64_t one = 1;
            ssize_t ignored = write(wake, &one, sizeof one);
            (void)ignored;
        }
        thread.join();
        if (wake >= 0) close(wake);
    }
};

void ChildProcess::CreatePipes() {
    error_.Create();
    output_.Create();
    input_.Create();
}

void ChildProcess::Launch(const std::wstring& commandLine) {
    if (pid_ > 0) throw Exception();  // one process per object
    if (error_.WriteFd() < 0 || output_.WriteFd() < 0 || input_.ReadFd() < 0) throw Exception();

    const std::vector<std::wstring> arguments = platform::SplitCommandLine(commandLine);
    if (arguments.empty() || arguments[0].empty()) throw Exception();
    std::vector<std::string> narrow;
    for (const auto& a : arguments) narrow.push_back(platform::WideToUtf8(a));
    std::vector<char*> argv;
    for (auto& a : narrow) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, input_.ReadFd(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_.WriteFd(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error_.WriteFd(), STDERR_FILENO);
    // The child starts with default signal handling and nothing blocked, whatever this process
    // changed for itself (an ignored SIGPIPE, for one).
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // A program named with a folder is started from there; a bare name is looked up in PATH.
    // The spawn reports a program that is missing or not executable as an error.
    pid_t pid = -1;
    const bool bare = narrow[0].find('/') == std::string::npos;
    int rc = bare ? posix_spawnp(&pid, narrow[0].c_str(), &actions, &attr, argv.data(), environ)
                  : posix_spawn(&pid, narrow[0].c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw Exception();

    pid_ = pid;
    exited_ = false;
    exitCode_ = kStillActive;
    // The child's ends belong to the child now.
    output_.CloseWrite();
    error_.CloseWrite();
    input_.CloseRead();
    drain_ = new Drain(error_.ReadFd());
}

long ChildProcess::ReadOutput(char* buffer, std::size_t size) {
    if (output_.ReadFd() < 0 || !buffer) return -1;
    for (;;) {
        ssize_t n = read(output_.ReadFd(), buffer, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

namespace {

uint32_t DecodeStatus(int status) {
    if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
    return 1;
}

}  // namespace

uint32_t ChildProcess::ExitCode() {
    if (pid_ <= 0) return exitCode_;
    if (exited_) return exitCode_;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        exited_ = true;
        exitCode_ = DecodeStatus(status);
    } else if (r < 0) {
        // Reaped elsewhere (someone waited for every child): it has ended, its code is lost.
        exited_ = true;
        exitCode_ = 1;
    }
    return exitCode_;
}

uint32_t ChildProcess::WaitForExit() {
    if (pid_ <= 0 || exited_) return exitCode_;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    exited_ = true;
    exitCode_ = r == pid_ ? DecodeStatus(status) : 1;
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
