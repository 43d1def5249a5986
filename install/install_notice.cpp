/*
 * Bounds the notices passed from the engine's workers to a face. Push runs AdmitLocked under the
 * mutex, and only a queued notice signals the condition variable and calls the wake-up hook, both
 * outside the lock. TryPop and Wait take from the front through PopLocked. After Close the deque
 * is empty and stays so, since AdmitLocked drops every later push.
 */
#include "install/install_notice.h"

#include <utility>

NoticeQueue::NoticeQueue(WakeUp wakeUp, std::size_t capacity)
    : wakeUp_(std::move(wakeUp)), capacity_(capacity == 0 ? 1 : capacity) {}

InstallEventCallback NoticeQueue::Callback() {
    return [this](int32_t code, double value, const std::wstring& text) {
        Push(InstallNotice{code, value, text});
    };
}

namespace {

bool IsProgress(int32_t code) {
    return code == DL_CODE_PROGRESS || code == IST_CODE_PROGRESS || code == UNIST_CODE_PROGRESS;
}

// The notices that end a phase or start the next: a face that missed one would wait forever;
// and the reason of a failed download, which the face shows with the failure.
bool EndsOrChainsAPhase(int32_t code) {
    switch (code) {
        case DL_CODE_SUCCESS:
        case DL_CODE_FAIL_REASON:
        case DL_CODE_FAIL:
        case DL_CODE_RETRY:
        case INSTALL_SUCCESS:
        case IST_CODE_FAIL:
        case UNIST_CODE_SUCCESS:
        case UNIST_CODE_FAIL:
        case UNIST_CODE_ERROR:
            return true;
        default:
            return false;
    }
}

}  // namespace

NoticeQueue::Admission NoticeQueue::AdmitLocked(InstallNotice& notice) {
    if (closed_) return Admission::kDropped;
    // With capacity 1024 and 1024 queued, a 1002 behind a queued 1002 only replaces that tail's
    // value. Behind any other code it is dropped.
    if (queue_.size() >= capacity_ && IsProgress(notice.Code)) {
        if (queue_.back().Code != notice.Code) return Admission::kDropped;
        queue_.back().Value = notice.Value;
        return Admission::kFolded;
    }
    // From 4096 queued, only the codes EndsOrChainsAPhase accepts still queue.
    if (queue_.size() >= 4 * capacity_ && !EndsOrChainsAPhase(notice.Code)) return Admission::kDropped;
    queue_.push_back(std::move(notice));
    return Admission::kQueued;
}

bool NoticeQueue::Push(InstallNotice notice) {
    Admission admission;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        admission = AdmitLocked(notice);
    }
    // A folded notice counts as delivered but wakes no one: its tail was queued, and woken for,
    // earlier.
    if (admission != Admission::kQueued) return admission == Admission::kFolded;
    notEmpty_.notify_one();
    if (wakeUp_) wakeUp_();
    return true;
}

std::optional<InstallNotice> NoticeQueue::PopLocked() {
    if (queue_.empty()) return std::nullopt;
    std::optional<InstallNotice> notice(std::move(queue_.front()));
    queue_.pop_front();
    return notice;
}

std::optional<InstallNotice> NoticeQueue::TryPop() {
    std::lock_guard<std::mutex> lock(mutex_);
    return PopLocked();
}

std::optional<InstallNotice> NoticeQueue::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers spurious wake-ups. After Close the deque is empty, so PopLocked gives
    // none.
    notEmpty_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    return PopLocked();
}

void NoticeQueue::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        queue_.clear();
    }
    notEmpty_.notify_all();
}

std::size_t NoticeQueue::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}
