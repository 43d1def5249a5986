#pragma once
// How engine events reach the window: the window's callback copies each event into a heap
// InstallNotice and posts it as message WM_INSTALL_NOTICE; the receiver handles the notices in
// the order they were posted, on its own thread, and frees each one after handling it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "download/event_codes.h"

struct InstallNotice {
    int32_t Code;
    double Value;
    std::wstring Text;
};

constexpr unsigned WM_INSTALL_NOTICE = 2024;  // WM_USER + 1000; lParam is an InstallNotice*

// Posts a message to the window's thread; must be safe to call from any thread. The receiver
// owns lParam from then on (for WM_INSTALL_NOTICE it deletes the InstallNotice).
using NoticePoster = std::function<void(unsigned message, void* lParam)>;

// The callback the window hands to the orchestrator: each call allocates an InstallNotice with
// copies of the three arguments and posts it with WM_INSTALL_NOTICE.
InstallEventCallback MakeNoticeCallback(NoticePoster poster);

// A receiver on a thread of its own, for tests and headless runs: notices are handled one at a
// time in posting order, then deleted. Destruction handles what is still queued, then stops.
class NoticeReceiver {
public:
    using Handler = std::function<void(const InstallNotice&)>;

    explicit NoticeReceiver(Handler handler);
    ~NoticeReceiver();
    NoticeReceiver(const NoticeReceiver&) = delete;
    NoticeReceiver& operator=(const NoticeReceiver&) = delete;

    // Thread-safe. A message other than WM_INSTALL_NOTICE is ignored; a notice posted after
    // the receiver stopped is deleted at once.
    void Post(unsigned message, void* lParam);
    NoticePoster Poster() {
        return [this](unsigned message, void* lParam) { Post(message, lParam); };
    }

private:
    void Run();

    Handler handler_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<InstallNotice*> queue_;
    bool stopping_ = false;
    std::thread thread_;
};
