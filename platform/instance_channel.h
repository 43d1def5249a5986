#pragma once
// The single-instance lock and the way a second process talks to the first: an flock on
// $XDG_RUNTIME_DIR/<name>.lock (fallback /tmp/<name>-<uid>.lock), and a datagram socket in the
// abstract namespace named after the lock that carries 32-bit message numbers.
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Returns the lock's file descriptor, or -1 when another process holds it.
int AcquireInstanceLock(const std::string& fullName);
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
