/*
 * Takes and drops the named single-instance lock through the platform, keeping its descriptor in
 * fd_ and a reason only when the lock had no usable place.
 */
#include "utils/single_instance.h"

#include "platform/instance_channel.h"
#include "platform/utf8.h"

namespace Utils {

void SingleInstance::Acquire() {
    if (fd_ >= 0) return;
    const platform::InstanceLock lock = platform::AcquireInstanceLock(platform::WideToUtf8(FullName()));
    fd_ = lock.fd;
    why_ = lock.outcome == platform::InstanceLock::kUnavailable ? lock.why : std::string();
}

void SingleInstance::Release() {
    if (fd_ < 0) return;
    platform::ReleaseInstanceLock(fd_);
    fd_ = -1;
}

}  // namespace Utils
