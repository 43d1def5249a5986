#pragma once
// The single-stream downloader: one worker fetches the package through CurlClient, retries
// failed transfers within a budget (resuming the part file), then applies the integrity rule to
// the MD5 computed while the package was written. After a first MD5 mismatch it asks its owner
// for a restart (DL_CODE_RETRY); the owner may call Start() again from within that event, on the
// worker itself.
//
// A package that cannot be verified (its final address carries no MD5 and no publisher key is
// configured) is not transferred at all; the download fails at once. Before DL_CODE_FAIL it
// sends DL_CODE_FAIL_REASON with the client's last failure in words. Progress never goes back.
//
// The part file outlives the downloader while its resume record ties it to a package, so a later
// run (the installer closed or killed mid-download) resumes it; see CurlClient::UseResumeRecord.
// The downloader deletes both when it starts over (an MD5 mismatch) and when it gives up after
// a full disk; after a failing network it keeps them for the next start or run.
#include <memory>
#include <mutex>
#include <string>

#include "download/curl_client.h"
#include "download/downloader.h"
#include "download/worker_pause.h"
#include "utils/thread.h"

class CCurlDownloader : public CDownloader {
public:
    static constexpr int kTransferBudget = 12;  // a partial-file result costs 1, any other failure 2
    static constexpr uint32_t kRetryPauseMs = 500;

    // Builds the client and deletes a "<destination>.part" that no resume record ties to a
    // package; the destination is left alone.
    CCurlDownloader(DownloadCallback callback, const std::wstring& downloadUrl,
                    const std::wstring& destinationPath);
    // Stops the running transfer and any retry pause, then waits for the workers; no event is
    // sent after the destructor began. The part file and its record stay for a later run.
    ~CCurlDownloader() override;

    // Waits for the previous worker (unless called on it: it is then let go and joined later)
    // and starts a new worker named "ABDEF".
    void Start() override;

    void SetSleepFunction(WorkerPause::SleepFunction sleep) { pause_.SetSleepFunction(std::move(sleep)); }
    // The stall rule's quiet time of every request (platform::kTransferStallTime otherwise).
    void SetStallTime(std::chrono::milliseconds stallTime) { client_.SetStallTime(stallTime); }
    // The client, for tests that collect its failure reasons.
    CurlClient& Client() { return client_; }

private:
    static void OnProgress(void* owner, double speed, double percent);
    void Run();
    void Send(int32_t code, double value, const std::wstring& text);

    DownloadCallback callback_;
    std::wstring destinationPath_;
    std::wstring downloadUrl_;
    CurlClient client_;
    bool retryUsed_ = false;
    double sentProgress_ = 0.0;  // the highest fraction sent (workers run one after the other)
    WorkerPause pause_;
    std::mutex workersMutex_;
    std::unique_ptr<Utils::Thread> worker_;
    std::unique_ptr<Utils::Thread> endingWorker_;  // a worker that restarted the download from itself
};
