#include "platform/instance_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

namespace platform {
namespace {

// The name as one safe file-name part.
std::string SafeName(const std::string& name) {
    std::string out = name;
    for (auto& c : out)
        if (c == '/' || c == '\0') c = '_';
    return out;
}

int TryLock(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -2;  // could not open: the caller tries the next place
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        close(fd);
        return errno == EWOULDBLOCK ? -1 : -2;
    }
    return fd;
}

// The abstract socket address "\0<name>-<uid>[-<runtime folder hash>]": the same scope as the
// lock (per user, and per runtime folder when there is one), so a second instance always talks
// to the process that holds its lock.
socklen_t SocketAddress(const std::string& fullName, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string name = SafeName(fullName) + "-" + std::to_string(getuid());
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        char hash[24];
        snprintf(hash, sizeof hash, "-%016llx",
                 static_cast<unsigned long long>(std::hash<std::string>{}(runtime)));
        name += hash;
    }
    if (name.size() > sizeof addr.sun_path - 2) name.resize(sizeof addr.sun_path - 2);
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

}  // namespace

int AcquireInstanceLock(const std::string& fullName) {
    const std::string name = SafeName(fullName);
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        int fd = TryLock(std::string(runtime) + "/" + name + ".lock");
        if (fd != -2) return fd;
    }
    int fd = TryLock("/tmp/" + name + "-" + std::to_string(getuid()) + ".lock");
    return fd >= 0 ? fd : -1;
}

void ReleaseInstanceLock(int fd) {
    if (fd < 0) return;
    flock(fd, LOCK_UN);
    close(fd);
}

bool SendInstanceMessage(const std::string& fullName, uint32_t message) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr;
    socklen_t len = SocketAddress(fullName, addr);
    ssize_t n;
    do {
        n = sendto(fd, &message, sizeof message, MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&addr), len);
    } while (n < 0 && errno == EINTR);
    close(fd);
    return n == static_cast<ssize_t>(sizeof message);
}

struct InstanceMessageListener::Worker {
    std::thread thread;
};

InstanceMessageListener::InstanceMessageListener(const std::string& fullName,
                                                 std::function<void(uint32_t)> onMessage) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    sockaddr_un addr;
    socklen_t len = SocketAddress(fullName, addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        close(fd);
        return;
    }
    int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        close(fd);
        return;
    }
    fd_ = fd;
    wakeFd_ = wake;
    worker_ = new Worker;
    worker_->thread = std::thread([fd, wake, onMessage = std::move(onMessage)] {
        const uid_t me = getuid();
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            uint32_t message = 0;
            char control[CMSG_SPACE(sizeof(ucred))];
            iovec iov{&message, sizeof message};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
            if (n != static_cast<ssize_t>(sizeof message) || (msg.msg_flags & MSG_TRUNC)) continue;
            // Only the same user may talk to this installer.
            bool sameUser = false;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                    ucred cred;
                    std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                    sameUser = cred.uid == me;
                }
            }
            if (sameUser && onMessage) onMessage(message);
        }
    });
}

InstanceMessageListener::~InstanceMessageListener() {
    if (worker_) {
        uint64_t one = 1;
        ssize_t ignored = write(wakeFd_, &one, sizeof one);
        (void)ignored;
        if (worker_->thread.joinable()) worker_->thread.join();
        delete worker_;
    }
    if (fd_ >= 0) close(fd_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

}  // namespace platform
