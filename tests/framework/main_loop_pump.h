#pragma once
// For the suites on a real display: the main loop run until the display server has answered.
#include <glib.h>

#include <chrono>

#include "tests/support/wait_until.h"

// Runs what is pending on the main loop until the condition holds (true) or the limit has
// passed (false): the display server answers in its own time.
template <typename Condition>
bool PumpUntil(Condition condition) {
    return testsupport::WaitUntil(
        [&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return condition();
        },
        std::chrono::seconds(30));
}
