#pragma once
// Bounded polling, for conditions another process makes true without a signal the test can
// wait on (a file that appears, a process that ends). The limit is a safety net against a
// hang, never a statement about speed.
#include <chrono>
#include <thread>

namespace testsupport {

// Checks the condition, then again every `interval`, until it holds (true) or `limit` has
// passed (false).
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace testsupport
