#pragma once
// Collects a downloader's events from its worker threads and lets a test wait for the end of a
// download. On DL_CODE_RETRY it restarts the downloader from within the event, on the
// delivering thread, as the orchestrator does.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "download/downloader.h"

struct DownloadEvent {
    int32_t code;
    double value;
    std::wstring text;
    bool operator==(const DownloadEvent&) const = default;
};

inline void PrintTo(const DownloadEvent& e, std::ostream* os) {
    *os << "{" << e.code << ", " << e.value << ", \"" << std::string(e.text.begin(), e.text.end()) << "\"}";
}

class EventRecorder {
public:
    // Called on DL_CODE_RETRY before the restart (tests change the server here).
    std::function<void()> beforeRestart;
    CDownloader* downloader = nullptr;  // restarted on DL_CODE_RETRY when set

    DownloadCallback Callback() {
        return [this](int32_t code, double value, const std::wstring& text) { OnEvent(code, value, text); };
    }

    // Waits until `count` downloads have ended (DL_CODE_SUCCESS or DL_CODE_FAIL); false after 120 s.
    bool WaitForEnd(int count = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return ends_ >= count; });
    }

    // The events without DL_CODE_PROGRESS and DL_CODE_FAIL_REASON.
    std::vector<DownloadEvent> Outcomes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<DownloadEvent> result;
        for (const auto& e : events_)
            if (e.code != DL_CODE_PROGRESS && e.code != DL_CODE_FAIL_REASON) result.push_back(e);
        return result;
    }
    // Every event, in order.
    std::vector<DownloadEvent> All() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // The text of the DL_CODE_FAIL_REASON sent right before the DL_CODE_FAIL, as UTF-8; "<none>"
    // when the DL_CODE_FAIL came without one, empty when there was no DL_CODE_FAIL.
    std::string FailureReason() const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < events_.size(); ++i) {
            if (events_[i].code != DL_CODE_FAIL) continue;
            if (i == 0 || events_[i - 1].code != DL_CODE_FAIL_REASON) return "<none>";
            std::string text;
            for (const wchar_t c : events_[i - 1].text) {
                if (c < 0x80) {
                    text += static_cast<char>(c);
                } else {
                    text += '?';
                }
            }
            return text;
        }
        return {};
    }
    std::vector<double> Progress() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<double> result;
        for (const auto& e : events_)
            if (e.code == DL_CODE_PROGRESS) result.push_back(e.value);
        return result;
    }
    size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.size();
    }

private:
    void OnEvent(int32_t code, double value, const std::wstring& text) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back({code, value, text});
        }
        if (code == DL_CODE_RETRY && downloader) {
            if (beforeRestart) beforeRestart();
            downloader->Start();
        }
        if (code == DL_CODE_SUCCESS || code == DL_CODE_FAIL) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++ends_;
            changed_.notify_all();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DownloadEvent> events_;
    int ends_ = 0;
};

// Records the pauses a downloader takes instead of waiting them out.
class PauseLog {
public:
    std::function<void(uint32_t)> Function() {
        return [this](uint32_t ms) {
            std::lock_guard<std::mutex> lock(mutex_);
            pauses_.push_back(ms);
        };
    }
    std::vector<uint32_t> Pauses() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return pauses_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<uint32_t> pauses_;
};
