#include "install/install_notice.h"

#include <utility>

NoticeQueue::NoticeQueue(WakeUp wakeUp, std::size_t capacity)
    : wakeUp_(std::move(wakeUp)), capacity_(capacity == 0 ? 1 : capacity) {}

InstallEventCallback NoticeQueue::Callback() {
    return [this](int32_t code, double value, const std::wstring& text) {
        Push(InstallNotice{code, value, text});
    };
}

bool NoticeQueue::Push(InstallNotice notice) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (drainer_ != std::this_thread::get_id()) {
            notFull_.wait(lock, [this] { return closed_ || queue_.size() < capacity_; });
        }
        if (closed_) return false;
        queue_.push_back(std::move(notice));
    }
    notEmpty_.notify_one();
    if (wakeUp_) wakeUp_();
    return true;
}

std::optional<InstallNotice> NoticeQueue::PopLocked() {
    drainer_ = std::this_thread::get_id();
    if (queue_.empty()) return std::nullopt;
    std::optional<InstallNotice> notice(std::move(queue_.front()));
    queue_.pop_front();
    notFull_.notify_one();
    return notice;
}

std::optional<InstallNotice> NoticeQueue::TryPop() {
    std::lock_guard<std::mutex> lock(mutex_);
    return PopLocked();
}

std::optional<InstallNotice> NoticeQueue::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    drainer_ = std::this_thread::get_id();
    notEmpty_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    return PopLocked();
}

void NoticeQueue::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        queue_.clear();
    }
    notFull_.notify_all();
    notEmpty_.notify_all();
}

std::size_t NoticeQueue::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}
