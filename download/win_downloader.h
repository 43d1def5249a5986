#pragma once
// The downloader that hands the whole transfer to the system URL download service: up to three
// attempts one second apart. The address the body finally came from carries the package MD5
// as the other downloaders' real address does, and the file is checked against it with the
// same integrity rule; a mismatching file is deleted and counts as a failed attempt, and a
// second mismatch ends the download. A file that cannot be verified at all (its address carries
// no MD5 and no publisher key is configured) is deleted and ends the download at once. It runs
// once; a later Start() has no effect (it never asks for a restart).
//
// Progress never goes back: a fraction is sent only when it is above every fraction sent
// before, across attempts. The DL_CODE_FAIL_REASON before DL_CODE_FAIL puts the service's
// result into words.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "download/download_failure.h"
#include "download/downloader.h"
#include "download/worker_pause.h"
#include "platform/url_download.h"
#include "utils/thread.h"

class CWinDownloader : public CDownloader {
public:
    // The status callback the download service calls while it transfers: it turns progress into
    // DL_CODE_PROGRESS events and stops the transfer once cancelled.
    class CBindCallback : public platform::UrlDownloadCallback {
    public:
        // Cancels and drops the event callback.
        ~CBindCallback() override;
        void SetCallback(DownloadCallback callback);
        // Every later OnProgress answers kUrlDownloadAborted (the service then stops).
        void Cancel() { cancelled_.store(true); }
        // Cancelled: kUrlDownloadAborted. A maximum of 0: nothing sent. Otherwise sends
        // DL_CODE_PROGRESS (progress / maximum, empty text) when that is above every fraction
        // sent before.
        int32_t OnProgress(uint64_t progress, uint64_t maximum) override;
        void OnFinalAddress(const std::string& address) override;
        // The final address of the last successful download (empty before one).
        std::string FinalAddress();
        void OnFailure(const platform::UrlDownloadFailure& failure) override;
        // What the service said about the last failed download (result 0 before one).
        platform::UrlDownloadFailure LastFailure();

    private:
        std::mutex mutex_;
        std::string finalAddress_;
        platform::UrlDownloadFailure failure_;
        double sentFraction_ = -1.0;  // the highest fraction sent
        DownloadCallback callback_;
        std::atomic<bool> cancelled_{false};
    };

    // The download function the worker calls; tests substitute one to see the address passed.
    using DownloadFunction = std::function<int32_t(const std::string& address, const std::string& path,
                                                   platform::UrlDownloadCallback* callback,
                                                   const platform::UrlDownloadOptions& options)>;

    // Stores the fields and creates the worker suspended.
    CWinDownloader(DownloadCallback callback, const std::wstring& downloadUrl,
                   const std::wstring& destinationPath);
    // Cancels a running transfer, ends a retry pause at once and waits for the worker; no event
    // is sent after the destructor began.
    ~CWinDownloader() override;

    // The first call gives the bind callback its copy of the event callback and lets the worker
    // run; later calls do nothing.
    void Start() override;

    void SetSleepFunction(WorkerPause::SleepFunction sleep) { pause_.SetSleepFunction(std::move(sleep)); }
    void SetDownloadFunction(DownloadFunction download) { download_ = std::move(download); }
    // The stall rule's quiet time for every attempt (tests shorten it).
    void SetStallTime(std::chrono::milliseconds stallTime) { options_.stallTime = stallTime; }

    static constexpr int kAttempts = 3;
    static constexpr uint32_t kAttemptPauseMs = 1000;
    // DL_CODE_FAIL value when the second downloaded file did not match its MD5 (or signature).
    static constexpr int32_t kMismatchFailure = 0;

private:
    void Run();
    // One attempt's download and, when it transferred, the check of the file. Ok, a failure of
    // the service, or kMismatchFailure / kPackageUnverified; `failure` says why in words.
    int32_t Attempt(const std::string& narrowAddress, const std::string& narrowPath,
                    DownloadFailure& failure);
    void Send(int32_t code, double value, const std::wstring& text);

    CBindCallback bindCallback_;
    DownloadCallback callback_;
    std::wstring destinationPath_;
    std::wstring downloadUrl_;
    WorkerPause pause_;
    DownloadFunction download_;
    platform::UrlDownloadOptions options_;
    bool started_ = false;
    Utils::Thread worker_;
};

// The system download service's result and what it knows of the failure, in words: an HTTP
// status with its address, no room, a refused certificate, the stall rule, or libcurl's text;
// with nothing more known, the result's own meaning ("0x800C0005: server or file not found").
DownloadFailure DescribeUrlDownloadFailure(const platform::UrlDownloadFailure& failure,
                                           std::chrono::milliseconds stallTime, const std::string& path);
// "0x8003001D: the file could not be written", one phrase per result of platform/url_download.h.
std::string UrlDownloadResultText(int32_t result);
