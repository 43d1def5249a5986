#pragma once
// The multi-part downloader: resolves the package (address, length, reference MD5), splits it
// into one or two byte ranges (two from 20 MiB on), fetches each range on its own worker into
// "<destination>_0" / "_1" with resumption and a retry budget, then a monitor joins the parts
// into the destination, applies the integrity rule and reports success, one restart
// (DL_CODE_RETRY) or failure. Part files that hold bytes survive a failed attempt (unless the
// disk was full), so the restart, a later start or the next run resumes them.
//
// The package's MD5 is computed from the bytes as they are written, not read back afterwards:
// the first part's worker feeds every byte it writes to a StreamingDigest, and once the first
// part is complete the monitor follows the second part's file as it grows, so the hash overlaps
// the transfer. A resumed part file's existing bytes are hashed once.
//
// Part files outlive the downloader while the record "<destination>.resume" ties them to a
// package (its MD5 and the validator of the answer whose bytes they hold): a later downloader for
// the same package resumes them, each resumed range made conditional with If-Range, so a server
// whose file changed sends the part again from its first byte. Part files and record are deleted
// once the package is complete and when the download starts over (a digest mismatch, a failed
// join, a full disk).
//
// Sizes and offsets are 64-bit: packages of any size. A package that cannot be verified (its
// final address carries no MD5 and no publisher key is configured) is not transferred, nor is one
// the file system has no room for; before DL_CODE_FAIL a DL_CODE_FAIL_REASON says why in words.
// Progress never goes back within the downloader's life.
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

#include "download/download_failure.h"
#include "download/downloader.h"
#include "download/range_join.h"
#include "download/range_part.h"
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
    // DL_CODE_FAIL value when the file system has no room for the rest of the package.
    static constexpr int32_t kNoRoom = -4;

    // Deletes the destination; deletes both part files unless a well-formed record ties them to
    // a package (whether it is this download's package is known once it is resolved).
    CMTCurlDownloader(DownloadCallback callback, const std::wstring& downloadUrl,
                      const std::wstring& destinationPath);
    ~CMTCurlDownloader() override;

    // Waits for the previous attempt's set-up worker and monitor (a monitor that restarts the
    // download from its own DL_CODE_RETRY is let go and joined later), then starts the set-up
    // worker "ABDEF".
    void Start() override;

    // Part counts and sizes of a package: one part below 20 MiB, else two; the last part takes
    // the remainder.
    static std::vector<int64_t> PartSizes(int64_t packageLength);

    // Test hooks: the pauses, the clock of the progress bookkeeping (seconds), the stall rule's
    // quiet time (platform::kTransferStallTime otherwise; a part's request that receives no byte
    // for it fails that part's attempt with CURLE_OPERATION_TIMEDOUT).
    void SetSleepFunction(WorkerPause::SleepFunction sleep) { pause_.SetSleepFunction(std::move(sleep)); }
    void SetClockFunction(std::function<int64_t()> clock) { clock_ = std::move(clock); }
    void SetStallTime(std::chrono::milliseconds stallTime) { stallTime_ = stallTime; }
    // Test hook: called on the monitor with the digest handed to the integrity rule, empty when
    // the stream did not hold the whole package (the rule then reads the file itself).
    void SetDigestObserver(std::function<void(const std::string&)> observer) {
        digestObserver_ = std::move(observer);
    }

private:
    struct Hooks;  // libcurl's callbacks of the part transfers

    // Set-up worker: the steps below, then the monitor.
    void StartDown();
    // Set-up: removes the destination, drops parts known to be bad, resolves the package unless
    // an earlier attempt did and settles the parts an earlier run left. False when the attempt
    // ends here (its events sent).
    bool PrepareAttempt(const std::string& narrowDestination);
    bool GetRealDownloadUrl(const std::string& narrowAddress);
    // Set-up: the resume rule, applied once the package is first resolved.
    void CheckRecord(const std::string& narrowDestination);
    // Set-up: the part nodes of this attempt, each resuming what its part file holds.
    void BuildParts(const std::string& narrowDestination);
    std::unique_ptr<RangePart> MakePart(const std::string& narrowDestination, size_t index,
                                        int64_t firstOffset, int64_t size);
    // Set-up: starts a worker for every part still to transfer, staggered; false when the
    // downloader began going away meanwhile.
    bool LaunchParts();

    int DownloadExe(RangePart& node);         // one attempt of one part
    void DownloadThreadFun(RangePart& node);  // part worker
    // Monitor: feeds the digest the parts it does not yet hold while a joiner waits for the part
    // workers and appends the parts; then joins them into the destination and checks the package.
    void WaitForFinishThreadFun();
    // Monitor, every part complete: moves the joined package (`appended`) to the destination and
    // checks it (`digestWhole`: the digest holds every part). Sends the attempt's last event.
    void FinishComplete(const std::string& narrowDestination, bool appended, bool digestWhole);
    // Monitor, a part failed with `code`: keeps or deletes the parts and sends the restart or
    // the failure.
    void FinishFailed(const std::string& narrowDestination, int32_t code, std::string certificateFailure,
                      DownloadFailure failure);
    // DL_CODE_RETRY with `code` the first time, DL_CODE_FAIL (after its reason) after.
    void SendRetryOrFailWith(int32_t code, const DownloadFailure& failure);
    // Set-up: the file system has room for what the parts still need; else the failure is sent.
    bool RoomForParts(const std::string& narrowDestination);
    // Moves the first part's file, the others appended to it (`appended`: the joiner succeeded),
    // to the destination and removes every part file and the record. False when no whole
    // package is at the destination.
    bool JoinParts(const std::string& narrowDestination, bool appended);
    void FreeParts();
    void ResetProgress();  // the next attempt's progress begins at 0
    // Removes both part files and the record that ties them to a package.
    void DeletePartFiles(const std::string& narrowDestination);
    // The parts are not resumed: their files and record go, the digest begins anew.
    void StartOver(const std::string& narrowDestination);
    void Send(int32_t code, double value, const std::wstring& text);
    DownloadCallback Sender();  // Send as a callback

    // The first body byte of a part's answer arrived (status 200 or 206): saves the record for
    // the bytes the answer brings, and when a conditional resume was answered with the whole
    // file, empties the part so that it is written again from its first byte.
    void OnFirstAnswer(RangePart& node, long status);
    // Progress of any part's transfer: sends DL_CODE_PROGRESS for the whole package; non-zero
    // stops the transfer.
    int TransferInfo();

    RangeParts parts_;
    DownloadCallback callback_;
    std::wstring destinationPath_;
    std::wstring downloadUrl_;
    std::string realUrl_;
    int64_t packageLength_ = -1;
    std::string referenceMd5_;
    std::string certificateFailure_;     // why resolution's certificate check failed; empty if it did not
    double lastProgress_ = 0.0;          // percent of the last progress event; 0: no progress this attempt
    double sentFraction_ = 0.0;          // the highest fraction sent in the downloader's life (partsMutex_)
    DownloadFailure resolutionFailure_;  // why the last resolution failed, in words
    std::atomic<int32_t> activeParts_{0};
    // What the part workers share: the progress (lastProgress_, lastProgressTime_) they report
    // and the record (validator_, recordSaved_) they save.
    std::mutex partsMutex_;
    int64_t lastProgressTime_ = 0;
    bool retryUsed_ = false;

    std::string recordPath_;      // "<narrow destination>.resume"
    bool startOver_ = false;      // the next attempt deletes the parts first (set-up worker, monitor; joined)
    bool recordChecked_ = false;  // the record was compared with the resolved package (set-up worker)
    std::string validator_;       // the validator the record on disk holds
    bool recordSaved_ = false;    // the record on disk names this package and validator_

    // Each part's validator between attempts (see RangePart::validator); set-up worker and monitor.
    std::string partValidators_[2];

    RangeDigest digest_;  // fed by the first part's worker, then by the monitor
    std::function<void(const std::string&)> digestObserver_;

    WorkerPause pause_;
    std::function<int64_t()> clock_;
    std::chrono::milliseconds stallTime_ = platform::kTransferStallTime;
    std::mutex workersMutex_;
    std::unique_ptr<Utils::Thread> setupWorker_;
    std::unique_ptr<Utils::Thread> monitor_;
    // Workers that restarted the download from their own event; joined by the next Start() or
    // the destructor.
    std::vector<std::unique_ptr<Utils::Thread>> endingWorkers_;
};
