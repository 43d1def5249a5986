// Worker threads: created suspended, named, logged around, joined.
#include "utils/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "platform/system_info.h"
#include "tests/support/wait_until.h"
#include "tests/utils/capture_stderr.h"

namespace {

// Reads the kernel's name for the calling thread from its /proc comm file; getline drops the
// file's trailing newline, and an unreadable file gives an empty name.
std::string CurrentThreadName() {
    std::ifstream in("/proc/self/task/" + std::to_string(platform::CurrentThreadId()) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Written by the worker and read only after Join or after the wrapper's scope ends; calls is
// atomic so the test can also read it while the worker may still be running.
struct Seen {
    std::atomic<int> calls{0};
    int32_t tid = 0;
    std::string name;
    void* argument = nullptr;
};

// Checks several things about one thread. The callback waits for Resume, then runs once on the
// thread whose id Id() reported, with the argument and name it was given. The captured standard
// error holds BEGIN before END, both tagged with the worker's id.
TEST(ThreadTest, RunsOnlyAfterResumeWithItsNameAndLogs) {
    Seen seen;
    int token = 0;
    CaptureStderr capture;
    {
        Utils::Thread thread(&token, L"ABDEF", [&](void* argument) {
            seen.argument = argument;
            seen.tid = static_cast<int32_t>(platform::CurrentThreadId());
            seen.name = CurrentThreadName();
            ++seen.calls;
        });
        // Before Resume the thread already has a positive id, but the callback has not run: it
        // exists suspended.
        EXPECT_GT(thread.Id(), 0);
        EXPECT_FALSE(thread.IsCurrent());
        EXPECT_EQ(seen.calls, 0);
        const int32_t id = thread.Id();
        thread.Resume();
        thread.Join();
        // Once joined, Id() reports -1; a second Join must then be harmless.
        EXPECT_EQ(thread.Id(), -1);
        thread.Join();  // again: nothing happens
        EXPECT_EQ(seen.tid, id);
    }
    // Checked after the wrapper is destroyed, so destruction must not run the callback a second
    // time.
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.argument, &token);
    EXPECT_EQ(seen.name, "ABDEF");
    const std::string text = capture.Text();
    const auto begin = text.find(">: THREAD BEGIN\r\n");
    const auto end = text.find(">: THREAD END\r\n");
    ASSERT_NE(begin, std::string::npos) << text;
    ASSERT_NE(end, std::string::npos) << text;
    EXPECT_LT(begin, end);
    char worker[32];
    // The log prefix carries the id padded to five digits: tid 4321 gives "<T04321><". This shows
    // the lines were written on the worker, not on the creating thread.
    snprintf(worker, sizeof worker, "<T%05d><", seen.tid);
    EXPECT_NE(text.find(worker), std::string::npos) << "logged on the worker: " << text;
    EXPECT_NE(text.find("(Utils::Thread::CallBack)"), std::string::npos) << text;
}

// A wrapper that is never resumed, whether it is destroyed directly or joined first, must neither
// run its callback nor log anything.
TEST(ThreadTest, NeverResumedThreadNeverRuns) {
    std::atomic<int> calls{0};
    CaptureStderr capture;
    {
        Utils::Thread thread(nullptr, L"idle", [&](void*) { ++calls; });
    }
    {
        Utils::Thread thread(nullptr, L"idle", [&](void*) { ++calls; });
        thread.Join();
        EXPECT_EQ(thread.Id(), -1);
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(capture.Text(), "");
}

TEST(ThreadTest, DefaultAndLongNames) {
    struct Case {
        std::wstring name;
        std::string expected;  // empty: "t" + the thread id
    } cases[] = {{L"", ""}, {L"a-very-long-worker-name", "a-very-long-wor"}, {L"下载线程", "下载线程"}};
    for (const auto& c : cases) {
        std::string name;
        Utils::Thread thread(nullptr, c.name, [&](void*) { name = CurrentThreadName(); });
        // The expected name is built before Join, because Id() reports -1 afterwards.
        const std::string expected = c.expected.empty() ? "t" + std::to_string(thread.Id()) : c.expected;
        thread.Resume();
        thread.Join();
        EXPECT_EQ(name, expected);
    }
}

TEST(ThreadTest, AThreadMayDestroyItsOwnWrapper) {
    // A worker that ends its phase by dropping its own wrapper must neither deadlock nor crash:
    // the delete returns on the worker, and the thread then ends by itself.
    // Set once the delete has returned: whether it ran on the worker. The worker owns it too, so
    // it outlives whichever side finishes first.
    auto deleted = std::make_shared<std::promise<bool>>();
    std::future<bool> deletedOnWorker = deleted->get_future();
    Utils::Thread* self = nullptr;
    // The worker gets the address of self and reads it only after Resume, by then self holds the
    // wrapper. The lambda's copy of deleted keeps the promise alive.
    self = new Utils::Thread(&self, L"owner", [deleted](void* argument) {
        Utils::Thread* wrapper = *static_cast<Utils::Thread**>(argument);
        const bool onWorker = wrapper->IsCurrent();
        delete wrapper;
        deleted->set_value(onWorker);
    });
    // Taken before Resume: once resumed, the worker may delete the wrapper at any moment, so self
    // must not be touched again.
    const int32_t tid = self->Id();
    self->Resume();
    ASSERT_EQ(deletedOnWorker.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the wrapper's delete did not return on its own thread";
    EXPECT_TRUE(deletedOnWorker.get());
    // A thread's /proc task entry disappears once it has exited, so waiting for it shows that the
    // thread ended by itself.
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    EXPECT_TRUE(
        testsupport::WaitUntil([&] { return !std::filesystem::exists(task); }, std::chrono::seconds(30)))
        << "the thread did not end";
}

}  // namespace
