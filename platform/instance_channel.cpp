/*
 * Keeps one installer running per user and lets a second start pass a 32-bit message to the first.
 * AcquireInstanceLock makes and checks a private lock folder (/run/user/<uid> or the
 * password-database home) and takes a non-blocking flock on a lock file there. When the lock is
 * busy, SendInstanceMessage sends one datagram to an abstract socket whose name holds the same
 * full name, uid and the lock folder's device and inode. InstanceMessageListener binds that
 * address and runs a thread that polls the socket and an eventfd; the destructor signals the
 * eventfd and joins the thread before closing both.
 */
#include "platform/instance_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/folder_trust.h"

namespace platform {
namespace {

// The name as one safe file-name part.
std::string SafeName(const std::string& name) {
    // Example: "a/b" becomes "a_b", so the name cannot leave the lock folder or end a C string
    // early.
    std::string out = name;
    for (auto& c : out)
        if (c == '/' || c == '\0') c = '_';
    return out;
}

// The home folder of the password database: HOME is the environment's, not the user's.
std::string PasswordHome() {
    // sysconf gives -1 when there is no fixed limit; 16384 bytes is used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    std::string home = found->pw_dir;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

// The lock folder checked (and made) for use; empty with the reason in why when it cannot be.
std::string CheckedLockFolder(std::string& why) {
    const std::string folder = InstanceLockFolder();
    if (folder.empty()) {
        why = "this user has no home folder";
        return {};
    }
    struct stat st;
    // lstat, so a link in the folder's place is rejected below rather than followed; only a
    // missing folder is created, with mode 0700, and looked at again.
    if (lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT || mkdir(folder.c_str(), 0700) != 0 || lstat(folder.c_str(), &st) != 0) {
            why = folder + ": " + std::strerror(errno);
            return {};
        }
    }
    // The folder must be a real folder of the real uid, not only one that is reachable.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        why = folder + " is not a folder of this user";
        return {};
    }
    // The mode must end as exactly 0700, so group or other bits, sticky and set-id included, are
    // removed.
    if ((st.st_mode & 07777) != 0700 && chmod(folder.c_str(), 0700) != 0) {
        why = folder + ": " + std::strerror(errno);
        return {};
    }
    if (!OnlyUsAndRootCanChange(folder)) {
        why = folder + " lies on a way that other users can change";
        return {};
    }
    return folder;
}

}  // namespace

std::string InstanceLockFolder() {
    // The runtime folder is used only when it is a folder of this uid with mode 0700; otherwise
    // the home of the password database, where a home of "/" gives "/.scrivex-installer".
    const std::string runtime = "/run/user/" + std::to_string(getuid());
    struct stat st;
    if (lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
        (st.st_mode & 07777) == 0700)
        return runtime + "/scrivex-installer";
    const std::string home = PasswordHome();
    if (home.empty()) return {};
    return (home == "/" ? std::string() : home) + "/.scrivex-installer";
}

namespace {

// The abstract socket address "\0<name>-<uid>-<device>-<inode of the lock folder>": the same
// scope as the lock, so a second instance always talks to the process that holds its lock.
socklen_t SocketAddress(const std::string& fullName, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string name = SafeName(fullName) + "-" + std::to_string(getuid());
    struct stat st;
    // When the lock folder cannot be looked at, the address has no device and inode part.
    if (lstat(InstanceLockFolder().c_str(), &st) == 0) {
        // 48 bytes hold two dashes and two 64-bit values in hex (at most 16 digits each).
        char place[48];
        snprintf(place, sizeof place, "-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                 static_cast<unsigned long long>(st.st_ino));
        name += place;
    }
    // One byte goes to the leading NUL that makes the address abstract and one is spare, so with
    // 108 bytes in sun_path the name keeps at most 106.
    if (name.size() > sizeof addr.sun_path - 2) name.resize(sizeof addr.sun_path - 2);
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    // The length stops at the name's last byte; an abstract name has no ending NUL, and the length
    // is part of the address.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

}  // namespace

InstanceLock AcquireInstanceLock(const std::string& fullName) {
    InstanceLock lock;
    const std::string folder = CheckedLockFolder(lock.why);
    if (folder.empty()) return lock;
    const std::string path = folder + "/" + SafeName(fullName) + ".lock";
    // O_NOFOLLOW refuses a link in the lock file's place, O_NONBLOCK keeps a FIFO from blocking
    // the open, and the fstat then requires a regular file of this user.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
        lock.why = path + (fd < 0 ? std::string(": ") + std::strerror(errno) : " is not a file of this user");
        if (fd >= 0) close(fd);
        return lock;
    }
    // LOCK_NB: a lock held elsewhere gives EWOULDBLOCK, which becomes kBusy with no reason text;
    // EINTR is retried.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) {
            lock.outcome = InstanceLock::kBusy;
        } else {
            lock.why = path + ": " + std::strerror(error);
        }
        return lock;
    }
    lock.outcome = InstanceLock::kHeld;
    // The flock lasts as long as this descriptor is open, so it is handed to the caller for
    // ReleaseInstanceLock.
    lock.fd = fd;
    return lock;
}

void ReleaseInstanceLock(int fd) {
    // A negative descriptor (no lock held) is ignored.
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
        // MSG_DONTWAIT makes a full receiver queue fail at once instead of waiting, and
        // MSG_NOSIGNAL keeps a send error from raising a signal.
        n = sendto(fd, &message, sizeof message, MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&addr), len);
    } while (n < 0 && errno == EINTR);
    close(fd);
    // True only when all four bytes went out; with no listener bound to the address, the send
    // fails and this is false.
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
    // SO_PASSCRED makes the kernel attach the sender's credentials to each received datagram,
    // which the uid check below needs.
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    sockaddr_un addr;
    socklen_t len = SocketAddress(fullName, addr);
    // bind fails when the address is already bound, for example by a running listener; the
    // constructor then returns without a worker.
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
            // Any event on the eventfd ends the thread, even when a datagram is waiting on the
            // socket.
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
            // A datagram that is not exactly four bytes, or was cut to fit, is dropped.
            if (n != static_cast<ssize_t>(sizeof message) || (msg.msg_flags & MSG_TRUNC)) continue;
            // Only the same user may talk to this installer.
            bool sameUser = false;
            // A datagram without credentials leaves sameUser false and is dropped; with several
            // credential parts the last one decides.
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
        // Writing to the eventfd wakes the worker's poll, which then returns; the join waits for
        // that.
        ssize_t ignored = write(wakeFd_, &one, sizeof one);
        (void)ignored;
        if (worker_->thread.joinable()) worker_->thread.join();
        delete worker_;
    }
    // The descriptors close only after the join, so the worker never polls or reads a closed
    // descriptor.
    if (fd_ >= 0) close(fd_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

}  // namespace platform
