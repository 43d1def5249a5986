#pragma once
// Collects engine events from any thread, in the order they arrive, and lets a test wait
// (with a generous time-out as a safety net, never as an assertion on speed) for one to come.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "download/event_codes.h"

struct Event {
    int32_t code;
    double value;
    std::wstring text;
    bool operator==(const Event& other) const {
        return code == other.code && value == other.value && text == other.text;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Event& event) {
    std::string text;
    for (wchar_t c : event.text) text += c < 0x80 ? static_cast<char>(c) : '?';
    return out << "{" << event.code << ", " << event.value << ", \"" << text << "\"}";
}

class EventLog {
public:
    InstallEventCallback Callback() {
        return [this](int32_t code, double value, const std::wstring& text) { Add({code, value, text}); };
    }

    void Add(const Event& event) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (observer_) observer_(event);
            events_.push_back(event);
        }
        changed_.notify_all();
    }

    // Called under the log's lock for every event as it arrives (state checks at that moment).
    void SetObserver(std::function<void(const Event&)> observer) {
        std::lock_guard<std::mutex> lock(mutex_);
        observer_ = std::move(observer);
    }

    bool WaitFor(int32_t code, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const Event& event : events_)
                if (event.code == code) return true;
            return false;
        });
    }

    bool WaitForAny(const std::vector<int32_t>& codes,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const Event& event : events_)
                for (int32_t code : codes)
                    if (event.code == code) return true;
            return false;
        });
    }

    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

    std::vector<int32_t> Codes() {
        std::vector<int32_t> codes;
        for (const Event& event : Events()) codes.push_back(event.code);
        return codes;
    }

    // The events without the repeated progress reports of one kind, for order checks.
    std::vector<int32_t> CodesWithoutRepeats() {
        std::vector<int32_t> codes;
        for (int32_t code : Codes())
            if (codes.empty() || codes.back() != code) codes.push_back(code);
        return codes;
    }

    std::size_t Count(int32_t code) {
        std::size_t count = 0;
        for (const Event& event : Events()) count += event.code == code;
        return count;
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::function<void(const Event&)> observer_;
};
