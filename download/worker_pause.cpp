/*
 * Sleeps between retries on a condition variable that Stop wakes, or calls an injected sleep
 * function instead. stopped_ is set once and never cleared, so every Wait after Stop returns false
 * at once.
 */
#include "download/worker_pause.h"

#include <chrono>

bool WorkerPause::Wait(uint32_t milliseconds) {
    SleepFunction sleep;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return false;
        sleep = sleep_;
    }
    // The injected sleep runs without the lock and cannot be cut short; Stopped is tested after
    // it.
    if (sleep) {
        sleep(milliseconds);
        return !Stopped();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopped_; });
    return !stopped_;
}

void WorkerPause::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

bool WorkerPause::Stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

void WorkerPause::SetSleepFunction(SleepFunction sleep) {
    std::lock_guard<std::mutex> lock(mutex_);
    sleep_ = std::move(sleep);
}
