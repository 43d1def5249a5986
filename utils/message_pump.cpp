/*
 * Keeps one process-wide pump behind a mutex; SetMessagePump replaces it, and PumpMessages copies
 * it under the lock and calls the copy.
 */
#include "utils/message_pump.h"

#include <mutex>

namespace Utils {
namespace {

std::mutex& PumpMutex() {
    static std::mutex m;
    return m;
}

MessagePump& RegisteredPump() {
    static MessagePump pump;
    return pump;
}

}  // namespace

void SetMessagePump(MessagePump pump) {
    std::lock_guard<std::mutex> lock(PumpMutex());
    RegisteredPump() = std::move(pump);
}

void PumpMessages(void* window) {
    MessagePump pump;
    {
        std::lock_guard<std::mutex> lock(PumpMutex());
        // The lock is released before the call, so a pump that itself calls SetMessagePump does
        // not deadlock on the non-recursive mutex.
        pump = RegisteredPump();
    }
    if (pump) pump(window);
}

}  // namespace Utils
