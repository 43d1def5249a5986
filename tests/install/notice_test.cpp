// Events travel to a face by value through its NoticeQueue: in order, drained on one thread,
// bounded, and dropped once the face has closed the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "install/install_notice.h"
#include "tests/support/wait_until.h"

namespace {

TEST(Notices, PushedInOrderDrainedOnOneThread) {
    NoticeQueue queue;
    std::vector<InstallNotice> handled;
    std::thread::id handlerThread;
    std::size_t threadsSeen = 0;
    std::thread drainer([&] {
        while (handled.size() < 600) {
            const std::optional<InstallNotice> notice = queue.Wait();
            ASSERT_TRUE(notice.has_value());
            if (handlerThread != std::this_thread::get_id()) ++threadsSeen;
            handlerThread = std::this_thread::get_id();
            handled.push_back(*notice);
        }
    });
    const InstallEventCallback callback = queue.Callback();
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 3; ++worker) {
        workers.emplace_back([&, worker] {
            for (int i = 0; i < 200; ++i) callback(1002 + worker, i, std::wstring(i % 7, L'字'));
        });
    }
    for (std::thread& t : workers) t.join();
    drainer.join();

    ASSERT_EQ(handled.size(), 600u);
    EXPECT_EQ(threadsSeen, 1u);
    EXPECT_NE(handlerThread, std::this_thread::get_id());
    EXPECT_EQ(queue.Size(), 0u);
    std::map<int32_t, int> next;
    for (const InstallNotice& notice : handled) {
        EXPECT_EQ(notice.Value, next[notice.Code]++);  // each sender's order is kept
        EXPECT_EQ(notice.Text, std::wstring(static_cast<int>(notice.Value) % 7, L'字'));
    }
}

TEST(Notices, CallbackCopiesTheEventAndWakesTheFaceOncePerNotice) {
    // The window's way: each wake-up posts a message that takes exactly one notice out.
    std::vector<InstallNotice> woken;
    NoticeQueue* self = nullptr;
    NoticeQueue queue([&] {
        const std::optional<InstallNotice> notice = self->TryPop();  // queued before the wake-up
        ASSERT_TRUE(notice.has_value());
        woken.push_back(*notice);
    });
    self = &queue;
    const InstallEventCallback callback = queue.Callback();
    {
        const std::wstring text = L"安装包安装失败";
        callback(2004, 0, text);
    }
    callback(2002, 0.5, L"");
    ASSERT_EQ(woken.size(), 2u);
    EXPECT_EQ(woken[0].Code, 2004);
    EXPECT_EQ(woken[0].Value, 0);
    EXPECT_EQ(woken[0].Text, L"安装包安装失败");
    EXPECT_EQ(woken[1].Code, 2002);
    EXPECT_EQ(woken[1].Value, 0.5);
    EXPECT_FALSE(queue.TryPop().has_value());
}

// A worker that reports faster than the face drains is never held up: past the capacity its
// progress is folded into the queued tail, so the bar still ends at the last value, and the
// notice that ends the phase is queued behind it.
TEST(Notices, FullQueueFoldsProgressAndKeepsThePhaseEnd) {
    NoticeQueue queue(nullptr, 3);
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            EXPECT_TRUE(queue.Push(InstallNotice{2002, static_cast<double>(i), L""}));
        EXPECT_TRUE(queue.Push(InstallNotice{2003, 0, L""}));
    });
    worker.join();
    std::vector<std::pair<int32_t, double>> drained;
    while (std::optional<InstallNotice> notice = queue.TryPop())
        drained.emplace_back(notice->Code, notice->Value);
    const std::vector<std::pair<int32_t, double>> expected{{2002, 0}, {2002, 1}, {2002, 49}, {2003, 0}};
    EXPECT_EQ(drained, expected);
}

// Far past the capacity only the notices that end or chain a phase are still taken, and a
// progress notice behind another code is dropped rather than queued; a closed queue drops
// everything and wakes a waiting face.
TEST(Notices, FloodIsCappedButPhaseEndsGetThroughAndCloseDropsAll) {
    NoticeQueue queue(nullptr, 1);
    int taken = 0;
    for (int i = 0; i < 10; ++i) taken += queue.Push(InstallNotice{3009, 0, L"flood"}) ? 1 : 0;
    EXPECT_EQ(taken, 4);
    EXPECT_FALSE(queue.Push(InstallNotice{2002, 0.5, L""}));
    for (int32_t end : {1004, 2004, 5005}) EXPECT_TRUE(queue.Push(InstallNotice{end, 0, L""}));
    EXPECT_EQ(queue.Size(), 7u);

    std::thread face([&] {
        while (queue.Wait().has_value()) {
        }
    });
    queue.Close();
    face.join();
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_FALSE(queue.Push(InstallNotice{2003, 0, L""}));
    EXPECT_FALSE(queue.Wait().has_value());
}

}  // namespace
