#pragma once
// The multi-part downloader: resolves the package (address, length, reference MD5), splits it
// into one or two byte ranges (two from 20 MiB on), fetches each range on its own worker into
// "<destination>_0" / "_1" with resumption and a retry budget, then a monitor joins the parts
// into the destination, applies the integrity rule and reports success, one restart
// (DL_CODE_RETRY) or failure. Part files survive a failed attempt only when it made progress,
// so the restart resumes them.
//
// Every thread it starts is owned and joined: destroying the downloader stops the transfers at
// their next progress call, ends retry pauses at once and waits for all its threads; no event is
// sent after the destructor began.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/downloader.h"
#include "download/worker_pause.h"
#include "platform/curl_easy.h"
#include "utils/thread.h"

class CMTCurlDownloader : public CDownloader {
public:
    static constexpr int32_t kPartThreshold = 10485760;  // 10 MiB: bytes per part, at most 2 parts
    static constexpr int32_t kMinimumLength = 256;
    static constexpr int kPartBudget = 12;  // a partial-file result costs 1, any other failure 2
    static constexpr uint32_t kPartRetryPauseMs = 400;
    static constexpr uint32_t kPartStaggerMs = 100;
    // DL_CODE_RETRY / DL_CODE_FAIL value when the complete parts could not be joined into the
    // destination (a part file vanished or could not be read or written).
    static constexpr int32_t kJoinFailed = -3;

    // Deletes the destination and both part files (resumption never crosses downloader lives).
    CMTCurlDownloader(DownloadCallback callback, const std::wstring& downloadUrl,
                      const std::wstring& destinationPath);
    ~CMTCurlDownloader() override;

    // Waits for the previous attempt's set-up worker and monitor (a monitor that restarts the
    // download from its own DL_CODE_RETRY is let go and joined later), then starts the set-up
    // worker "ABDEF".
    void Start() override;

    // Part counts and sizes of a package: one part below 20 MiB, else two; the last part takes
    // the remainder.
    static std::vector<int32_t> PartSizes(int32_t packageLength);

    // Test hooks: the pauses, the clock of the progress bookkeeping (seconds), the stall rule's
    // quiet time (platform::kTransferStallTime otherwise; a part's request that receives no byte
    // for it fails that part's attempt with CURLE_OPERATION_TIMEDOUT).
    void SetSleepFunction(WorkerPause::SleepFunction sleep) { pause_.SetSleepFunction(std::move(sleep)); }
    void SetClockFunction(std::function<int64_t()> clock) { clock_ = std::move(clock); }
    void SetStallTime(std::chrono::milliseconds stallTime) { stallTime_ = stallTime; }

private:
    struct PartNode;  // one byte range of the package and its part file
    struct Hooks;     // libcurl's callbacks of the part transfers

    void StartDown();  // set-up worker
    bool GetRealDownloadUrl(const std::string& narrowAddress);
    int DownloadExe(PartNode& node);         // one attempt of one part
    void DownloadThreadFun(PartNode& node);  // part worker
    void WaitForFinishThreadFun();                   // monitor: joins the part workers first
    bool JoinParts(const std::string& narrowDestination);
    void FreeParts();
    void DeletePartFiles(const std::string& narrowDestination);
    void Send(int32_t code, double value, const std::wstring& text);

    // Progress of any part's transfer: sends DL_CODE_PROGRESS for the whole package; non-zero
    // stops the transfer.
    int TransferInfo();

    std::vector<std::unique_ptr<PartNode>> parts_;
    DownloadCallback callback_;
    std::wstring destinationPath_;
    std::wstring downloadUrl_;
    std::string realUrl_;
    int32_t packageLength_ = -1;
    std::string referenceMd5_;
    std::string certificateFailure_;  // why resolution's certificate check failed; empty if it did not
    double lastProgress_ = 0.0;  // percent of the last progress event; 0: no progress this attempt
    std::atomic<int32_t> activeParts_{0};
    std::mutex progressMutex_;  // lastProgress_ and lastProgressTime_
    int64_t lastProgressTime_ = 0;
    bool retryUsed_ = false;

    WorkerPause pause_;
    std::function<int64_t()> clock_;
    std::chrono::milliseconds stallTime_ = platform::kTransferStallTime;
    std::mutex workersMutex_;
    std::unique_ptr<Utils::Thread> setupWorker_;
    std::unique_ptr<Utils::Thread> monitor_;
    std::vector<std::thread> partWorkers_;  // started by the set-up worker, joined by the monitor
    // Workers that restarted the download from their own event; joined by the next Start() or
    // the destructor.
    std::vector<std::unique_ptr<Utils::Thread>> endingWorkers_;
};
