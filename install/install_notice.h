#pragma once
// How engine events reach a face: the engine's workers push each event, by value, into the
// face's NoticeQueue; the face's own thread takes them out in the order they were pushed and
// hands each one to InstallSession::OnNotice, then shows it. Both faces, the window and the
// unattended mode, drain this one queue type.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "download/event_codes.h"

// One engine event: its code (download/event_codes.h), value and text.
struct InstallNotice {
    int32_t Code;
    double Value;
    std::wstring Text;
};

// A first-in, first-out queue of notices between the engine's threads and one face's thread.
// It holds at most `capacity` notices: a worker that pushes into a full queue waits until the
// face has taken one out, so a package or a download that reports faster than the face shows
// is slowed down instead of filling memory.
class NoticeQueue {
public:
    static constexpr std::size_t kCapacity = 1024;
    // Called after each queued push, on the pushing thread and outside the queue's lock: the
    // window posts itself a message that takes one notice out on its own thread.
    using WakeUp = std::function<void()>;

    explicit NoticeQueue(WakeUp wakeUp = nullptr, std::size_t capacity = kCapacity);
    NoticeQueue(const NoticeQueue&) = delete;
    NoticeQueue& operator=(const NoticeQueue&) = delete;

    // The engine's side: a callback that pushes every event it is given. The queue must outlive
    // every worker that may call it.
    InstallEventCallback Callback();

    // Thread-safe. Queues the notice behind every earlier one and wakes the face. Waits while
    // the queue is full, except on the thread that drains it (which would wait for itself: its
    // notice is queued past the capacity). False when the notice was dropped: the queue was
    // closed before or while it waited.
    bool Push(InstallNotice notice);

    // The face's side. The oldest notice, or none when the queue is empty.
    std::optional<InstallNotice> TryPop();
    // The oldest notice, waiting for one; none once the queue is closed and empty.
    std::optional<InstallNotice> Wait();

    // For a face that stops draining (it is going away): drops what is queued and every later
    // push, and releases the workers waiting for room.
    void Close();

    std::size_t Size() const;

private:
    std::optional<InstallNotice> PopLocked();

    const WakeUp wakeUp_;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable notEmpty_;
    std::condition_variable notFull_;
    std::deque<InstallNotice> queue_;
    std::thread::id drainer_;
    bool closed_ = false;
};
