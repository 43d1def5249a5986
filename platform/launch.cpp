#include "platform/launch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

// Everything the spawn needs, built before any fork so that the intermediate child of a
// detached start only calls the spawn itself.
class Prepared {
public:
    explicit Prepared(const LaunchRequest& request) : request_(request) {
        for (const auto& a : request.argv) args_.push_back(const_cast<char*>(a.c_str()));
        args_.push_back(nullptr);
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attr_);
        if (request.stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions_, request.stdinFd, STDIN_FILENO);
        if (request.stdoutFd >= 0)
            posix_spawn_file_actions_adddup2(&actions_, request.stdoutFd, STDOUT_FILENO);
        if (request.stderrFd >= 0)
            posix_spawn_file_actions_adddup2(&actions_, request.stderrFd, STDERR_FILENO);
        if (!request.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions_, request.folder.c_str());
        // The child starts with default signal handling and nothing blocked, whatever this
        // process changed for itself (an ignored SIGPIPE, for one).
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr_, &all);
        posix_spawnattr_setsigmask(&attr_, &none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (request.newSession) flags |= POSIX_SPAWN_SETSID;
        posix_spawnattr_setflags(&attr_, flags);
    }
    ~Prepared() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    bool Valid() const { return !request_.argv.empty() && !request_.argv[0].empty(); }

    // 0, or the error number of a start that failed: the spawn reports a program that is
    // missing, not executable or of an unknown format as its error, not as a started child.
    int Spawn(pid_t& pid) {
        const std::string& program = request_.argv[0];
        const bool bare = program.find('/') == std::string::npos;
        return bare ? posix_spawnp(&pid, program.c_str(), &actions_, &attr_, args_.data(), environ)
                    : posix_spawn(&pid, program.c_str(), &actions_, &attr_, args_.data(), environ);
    }

private:
    const LaunchRequest& request_;
    std::vector<char*> args_;
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

uint32_t DecodeStatus(int status) {
    if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
    return 1;
}

}  // namespace

LaunchResult Launch(const LaunchRequest& request) {
    Prepared prepared(request);
    if (!prepared.Valid()) return {-1, EINVAL};
    pid_t pid = -1;
    const int error = prepared.Spawn(pid);
    if (error != 0) return {-1, error};
    return {pid, 0};
}

bool LaunchDetached(const LaunchRequest& request) {
    Prepared prepared(request);
    if (!prepared.Valid()) return false;
    const pid_t intermediate = fork();
    if (intermediate < 0) return false;
    if (intermediate == 0) {
        // The program's parent ends right away, so the system adopts and reaps the program.
        pid_t pid = -1;
        _exit(prepared.Spawn(pid) == 0 ? 0 : 1);
    }
    int status = 0;
    pid_t r;
    do {
        r = waitpid(intermediate, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r == intermediate && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint32_t PollExit(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) return DecodeStatus(status);
    // Reaped elsewhere (someone waited for every child): it has ended, its code is lost.
    if (r < 0) return 1;
    return kStillRunning;
}

uint32_t WaitExit(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r == pid ? DecodeStatus(status) : 1;
}

bool OpenPipe(int& readFd, int& writeFd) {
    int fds[2];
    // Both ends close on exec; a child receives its ends through dup2, which clears the flag on
    // the copy only.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    readFd = fds[0];
    writeFd = fds[1];
    return true;
}

void CloseFd(int fd) {
    if (fd >= 0) close(fd);
}

long ReadFd(int fd, char* buffer, std::size_t size) {
    if (fd < 0 || !buffer) return -1;
    for (;;) {
        ssize_t n = read(fd, buffer, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return -1;
    }
}

long ReadFdWithin(int fd, char* buffer, std::size_t size, int timeoutMs) {
    if (fd < 0 || !buffer) return -1;
    pollfd ready = {fd, POLLIN, 0};
    int count;
    do {
        count = poll(&ready, 1, timeoutMs);
    } while (count < 0 && errno == EINTR);
    if (count < 0) return -1;
    if (count == 0) return kReadTimedOut;
    // Readable, at its end or broken: the read does not wait.
    return ReadFd(fd, buffer, size);
}

std::size_t BytesReady(int fd) {
    int bytes = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &bytes) != 0 || bytes < 0) return 0;
    return static_cast<std::size_t>(bytes);
}

// PipeDrain: stopped through an eventfd, since a grandchild may keep the pipe open.
PipeDrain::PipeDrain(int fd) : fd_(fd), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] {
        char sink[16384];
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            int count = wake_ >= 0 ? 2 : 1;
            if (poll(fds, static_cast<nfds_t>(count), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (count == 2 && fds[1].revents) return;
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = read(fd_, sink, sizeof sink);
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
            }
        }
    });
}

PipeDrain::~PipeDrain() {
    if (wake_ >= 0) {
        uint64_t one = 1;
        ssize_t ignored = write(wake_, &one, sizeof one);
        (void)ignored;
    }
    thread_.join();
    if (wake_ >= 0) close(wake_);
}

}  // namespace platform
