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

#include "download/event_codes.h"

// One engine event: its code (download/event_codes.h), value and text.
struct InstallNotice {
    int32_t Code;
    double Value;
    std::wstring Text;
};

// A first-in, first-out queue of notices between the engine's threads and one face's thread.
// A push never waits, so no worker can be held up by a face that is itself waiting for that
// worker. Memory stays bounded whatever a package or a server reports:
// - past `capacity` queued notices, a progress notice (1002, 2002, 5002) updates the value of a
//   queued progress notice of the same code at the tail, or is dropped when the tail is another
//   code: the next progress notice carries a later value, so the bar only ever moves forward;
// - past four times `capacity`, every notice is dropped except those that end a phase or ask
//   for the next one (1003, 1004, 1005, 2003, 2004, 5003, 5004, 5005), which a face must see,
//   and the reason of a failed download (1007) that comes just before its 1004.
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

    // Thread-safe, never waits. Queues the notice behind every earlier one and wakes the face,
    // or folds it into the queued tail as above. False when the notice was dropped: the queue
    // is closed, or full as above.
    bool Push(InstallNotice notice);

    // The face's side. The oldest notice, or none when the queue is empty.
    std::optional<InstallNotice> TryPop();
    // The oldest notice, waiting for one; none once the queue is closed and empty.
    std::optional<InstallNotice> Wait();

    // For a face that stops draining (it is going away): drops what is queued and every later
    // push, and wakes a face waiting in Wait.
    void Close();

    std::size_t Size() const;

private:
    std::optional<InstallNotice> PopLocked();

    // What a push does with the notice while the lock is held.
    enum class Admission { kQueued, kFolded, kDropped };
    Admission AdmitLocked(InstallNotice& notice);

    const WakeUp wakeUp_;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable notEmpty_;
    std::deque<InstallNotice> queue_;
    bool closed_ = false;
};
