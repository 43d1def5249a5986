#pragma once
// The single-instance lock and the way a second process talks to the first: an flock on
// "<name>.lock" in a folder of ours that only this user can reach (InstanceLockFolder), and a
// datagram socket in the abstract namespace named after the lock that carries 32-bit message
// numbers.
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// The folder that holds this user's lock, whatever the environment says (the same user with
// and without XDG_RUNTIME_DIR, or with another HOME, gets the same one): "scrivex-installer"
// in the user's runtime folder /run/user/<uid> when that folder is the user's own (a folder,
// not a link, owned by the user, mode 0700), else ".scrivex-installer" in the user's home
// folder from the password database.
std::string InstanceLockFolder();

struct InstanceLock {
    enum Outcome {
        kHeld,         // the lock is ours: fd holds it
        kBusy,         // another process holds it
        kUnavailable,  // it cannot be taken at all: why says why
    };
    Outcome outcome = kUnavailable;
    int fd = -1;
    std::string why;
};

// Takes the lock in InstanceLockFolder, creating the folder (0700) when it is missing. The
// folder must be a folder owned by this user on a way no other user can change, and the lock
// file a regular file of this user (links are not followed); a folder of ours that others
// may enter is closed to them (0700) first. Anything else is kUnavailable, never kBusy: a
// file another user planted cannot pass for a running installer.
InstanceLock AcquireInstanceLock(const std::string& fullName);
void ReleaseInstanceLock(int fd);

// Sends one message number to the process that listens under the name. False when none does.
bool SendInstanceMessage(const std::string& fullName, uint32_t message);

// Listens under the name on a thread of its own; calls onMessage for every number received.
class InstanceMessageListener {
public:
    InstanceMessageListener(const std::string& fullName, std::function<void(uint32_t)> onMessage);
    ~InstanceMessageListener();
    InstanceMessageListener(const InstanceMessageListener&) = delete;
    InstanceMessageListener& operator=(const InstanceMessageListener&) = delete;
    bool IsListening() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    int wakeFd_ = -1;
    struct Worker;
    Worker* worker_ = nullptr;
};

}  // namespace platform
