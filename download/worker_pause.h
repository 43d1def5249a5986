#pragma once
// The pause a downloader's worker takes between attempts. It ends early once the downloader
// is being destroyed, so a destructor never waits out a retry pause; tests replace the waiting
// with a function of their own (which only records the pause) so retries run at once.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class WorkerPause {
public:
    using SleepFunction = std::function<void(uint32_t milliseconds)>;

    // Waits the given time, or calls the sleep function when one is set. False when the pause
    // was stopped before or during the wait: the worker must then end without further events.
    bool Wait(uint32_t milliseconds);
    // Ends the current and every later pause at once.
    void Stop();
    bool Stopped() const;
    void SetSleepFunction(SleepFunction sleep);

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    SleepFunction sleep_;
};
