#include "install/install_notice.h"

#include <memory>

InstallEventCallback MakeNoticeCallback(NoticePoster poster) {
    return [poster = std::move(poster)](int32_t code, double value, const std::wstring& text) {
        poster(WM_INSTALL_NOTICE, new InstallNotice{code, value, text});
    };
}

NoticeReceiver::NoticeReceiver(Handler handler) : handler_(std::move(handler)) {
    thread_ = std::thread([this] { Run(); });
}

NoticeReceiver::~NoticeReceiver() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void NoticeReceiver::Post(unsigned message, void* lParam) {
    if (message != WM_INSTALL_NOTICE) return;
    std::unique_ptr<InstallNotice> notice(static_cast<InstallNotice*>(lParam));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;  // too late to be handled: freed here
        queue_.push_back(notice.release());
    }
    wake_.notify_one();
}

void NoticeReceiver::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything handled
        std::unique_ptr<InstallNotice> notice(queue_.front());
        queue_.pop_front();
        lock.unlock();
        if (handler_) handler_(*notice);
        notice.reset();
        lock.lock();
    }
}
