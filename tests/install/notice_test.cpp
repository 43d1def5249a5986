// Events travel to the window as heap notices, in order, on the receiver's thread.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "install/install_notice.h"

namespace {

TEST(Notices, PostedInOrderHandledOnOneThreadAndFreed) {
    std::mutex mutex;
    std::vector<InstallNotice> handled;
    std::thread::id handlerThread;
    std::size_t threadsSeen = 0;
    {
        NoticeReceiver receiver([&](const InstallNotice& notice) {
            std::lock_guard<std::mutex> lock(mutex);
            if (handlerThread != std::this_thread::get_id()) ++threadsSeen;
            handlerThread = std::this_thread::get_id();
            handled.push_back(notice);
        });
        const InstallEventCallback callback = MakeNoticeCallback(receiver.Poster());
        std::vector<std::thread> workers;
        for (int worker = 0; worker < 3; ++worker) {
            workers.emplace_back([&, worker] {
                for (int i = 0; i < 200; ++i) callback(1002 + worker, i, std::wstring(i % 7, L'字'));
            });
        }
        for (std::thread& t : workers) t.join();
        receiver.Post(1224, nullptr);  // not a notice: ignored
    }                                  // destruction handles what is still queued
    ASSERT_EQ(handled.size(), 600u);
    EXPECT_EQ(threadsSeen, 1u);
    EXPECT_NE(handlerThread, std::this_thread::get_id());
    std::map<int32_t, int> next;
    for (const InstallNotice& notice : handled) {
        EXPECT_EQ(notice.Value, next[notice.Code]++);  // each sender's order is kept
        EXPECT_EQ(notice.Text, std::wstring(static_cast<int>(notice.Value) % 7, L'字'));
    }
}

TEST(Notices, CallbackCopiesTheEventIntoAHeapNotice) {
    unsigned message = 0;
    InstallNotice* posted = nullptr;
    const InstallEventCallback callback = MakeNoticeCallback([&](unsigned m, void* lParam) {
        message = m;
        posted = static_cast<InstallNotice*>(lParam);
    });
    {
        const std::wstring text = L"安装包安装失败";
        callback(2004, 0, text);
    }
    ASSERT_NE(posted, nullptr);
    EXPECT_EQ(message, 2024u);
    EXPECT_EQ(posted->Code, 2004);
    EXPECT_EQ(posted->Value, 0);
    EXPECT_EQ(posted->Text, L"安装包安装失败");
    delete posted;  // the window's part
}

}  // namespace
