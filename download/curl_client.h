#pragma once
// CurlClient moves one remote file into one local file over libcurl: it resolves the real
// package address behind the configured address (HTTP redirects), learns the file size,
// transfers the body into "<destination>.part" (resumed across attempts) and renames the part
// file to the destination when the transfer succeeds. Every byte it writes to the part file is
// fed to a digest on a thread of its own, so the package's MD5 is known when the transfer ends
// without reading the package again. It never retries and never verifies the MD5; its owner (the
// single-stream downloader) does both.
//
// A resumed request asks for the bytes after the part file's end. An answer with the whole file
// instead (the server ignores ranges, or the part's validator no longer matches) starts the part
// over from its first byte in the same attempt.
//
// The body is asked for as the file itself ("Accept-Encoding: identity"); a server that encodes
// it anyway is decoded, so the part file, its digest and the progress count the package's own
// bytes. Before a transfer the part file's file system must have room for the rest of the package.
//
// One client serves one download and is driven by one worker thread at a time. Cancel() is the
// only operation meant to be called from another thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "download/download_failure.h"
#include "download/streaming_digest.h"
#include "platform/curl_easy.h"

// Results of CurlClient::Start besides 0 (success) and libcurl's own results (1..99: 18 partial
// file, 22 HTTP status >= 400, 42 aborted by the cancelled flag).
constexpr int kCurlClientNoRoom = -994;         // the file system has no room for the rest of the package
constexpr int kCurlClientUnverifiable = -995;   // the package could not be verified: nothing transferred
constexpr int kCurlClientPartFileError = -996;  // the part file cannot be opened for appending
constexpr int kCurlClientNoHandle = -997;       // libcurl refused to create an easy handle
constexpr int kCurlClientSizeRefused = -998;    // size unknown or below kCurlClientMinimumLength
constexpr double kCurlClientMinimumLength = 1048576.0;  // 1 MiB: smaller packages are refused

// Receives progress of the running transfer: (owner, average download speed in bytes per second,
// percent of the whole file from 0 to 100). Called on the transfer's thread, at most once a second.
using ProgressSink = void (*)(void* owner, double speed, double percent);

// Receives a download failure reason text (the size queries' "1.获取文件大小的状态码为=%ld；").
// The client's owner decides where reasons go; without a sink they are dropped.
using FailureReasonSink = std::function<void(const std::wstring& reason)>;

class CurlClient {
public:
    // source: "http://", "https://" or "file:///" address; destination: full path of the file
    // to produce; owner and sink receive progress (the sink may be null).
    CurlClient(const std::wstring& sourceUrl, const std::wstring& destinationPath, void* owner,
               ProgressSink sink);
    // Sets the cancelled flag, waits until a Start() running on another thread has returned
    // (it stops at its next progress call), then deletes the part file, unless the resume record
    // is in use and a record beside it ties it to its package (a later run resumes it).
    ~CurlClient();

    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    // One complete attempt; blocking. 0: the file lies complete at the destination path; else a
    // libcurl result or one of kCurlClient* above. On failure the part file keeps what arrived
    // and the next Start() resumes from its size; the destination is never touched on failure.
    int Start();

    // Stops the running transfer at its next progress call (result 42) and every later one.
    void Cancel() { cancelled_.store(true); }
    bool IsCancelled() const { return cancelled_.load(); }

    // The final address after redirects (empty until resolved); kept between attempts.
    const std::string& RealUrl() const { return realUrl_; }
    // The size the server announced; -1.0 until determined.
    double FileLength() const { return fileLength_; }
    // The part file's size when the last transfer started (-1 when it could not be read).
    int64_t ResumeOffset() const { return resumeOffset_; }
    // The system's message for the part file's open failure (result -996).
    const std::wstring& LastErrorText() const { return lastErrorText_; }
    // The narrow destination path followed by ".part".
    std::string PartPath() const;

    // The MD5 (32 lowercase hexadecimal digits) of the bytes at the destination after a Start()
    // that returned 0, computed while they were written; empty when it could not be computed.
    // Waits for the digest's thread; the next transfer begins a new digest.
    std::string TakeDigest() { return digest_.Finish(); }

    // Ties the part file to its package across runs through the record "<destination>.resume"
    // (download/resume_record.h). Set before the first Start(). Then:
    // - the first transfer, once the package is resolved, keeps the part file only when the
    //   record names the package's MD5 (the final address's), and resumes it with
    //   "If-Range: <the record's validator>" when the record has one; otherwise it deletes both;
    // - the first answer of every transfer saves the record (the MD5 and the answer's validator)
    //   before a byte of it reaches the part file;
    // - the record is deleted once the package lies complete at the destination.
    void UseResumeRecord() { useResumeRecord_ = true; }
    // A well-formed record lies beside the part file.
    bool PartFileTied() const;
    // Deletes the part file and the record.
    void DiscardPartFile();

    // After resolution, refuse (kCurlClientUnverifiable, nothing transferred) a package whose
    // final address carries no MD5 while no publisher key is configured (PackageVerifiable).
    // Set before the first Start().
    void RequireVerifiablePackage() { requireVerifiable_ = true; }
    // Why the last Start() failed, in words (empty after a success).
    const DownloadFailure& LastFailure() const { return lastFailure_; }

    // Where failure reasons go; set before the first Start().
    void SetFailureReasonSink(FailureReasonSink sink) { reasonSink_ = std::move(sink); }
    // The stall rule's quiet time (platform::kTransferStallTime unless tests shorten it); a
    // request that receives no byte for it ends with CURLE_OPERATION_TIMEDOUT. Set before Start().
    void SetStallTime(std::chrono::milliseconds stallTime) { stall_ = platform::StallWatch(stallTime); }

private:
    struct Hooks;     // libcurl's callbacks of the body transfer
    struct Transfer;  // what the body transfer's write calls share

    // Resolution step: settles RealUrl() and FileLength() unless an earlier attempt did. The
    // HEAD answer gives both; a second pair of requests tries again when it did not.
    void ResolvePackage(const std::string& address);
    // Transfer step: the body from RealUrl() appended to the part file, resumed from its size.
    // A libcurl result or one of kCurlClient*; the part file is flushed and closed on return.
    int TransferToPartFile(const std::string& partPath);
    // The body transfer's options on the handle (the OR of the setopt results): the part
    // file's next bytes from RealUrl(), asked for as the package itself.
    int SetBodyOptions(void* handle, Transfer& transfer, const platform::CurlHeaderList& headers);
    // Before the first transfer: keeps the part file only when the record ties it to the
    // resolved package, and takes the record's validator.
    void MatchResumeRecord();
    // The first body bytes of a transfer have arrived: settles where they go (after the part
    // file's bytes, or from its first byte when the answer is the whole file) and saves the
    // record. False when the answer cannot be taken (the transfer then fails).
    bool AcceptAnswer(Transfer& transfer);

    // HEAD request on the narrow address, redirects followed. Returns the handle whatever the
    // result, for the caller to read; empty when libcurl refused to create one.
    platform::CurlEasy Head(const std::string& address);
    // The Content-Length of the handle's last answer when its status is 200..399; otherwise a
    // failure reason is reported and the result is -1.0 (also -1.0 when no length was sent).
    double GetDownloadFileLength(const platform::CurlEasy& head);
    // The final address of the narrow address after redirects; the given address when the
    // request fails or yields nothing.
    std::string GetRealUrl_Str(const std::string& address);
    // The Content-Length the address answers with (-1.0 when none); a status outside 200..399
    // is reported as a failure reason but the length read is still returned.
    double GetDownloadFileLength_Str(const std::string& address);
    // Performs one request of this client on this thread, under the stall rule and the
    // cancelled flag: libcurl's result, CURLE_OPERATION_TIMEDOUT when the stall rule ended it.
    int Perform(void* handle);
    // Every request's progress calls pass here first: true when the request must stop
    // (cancelled, or no byte for the stall time).
    bool MustStop(int64_t bodyBytes);
    // Progress of the body transfer (libcurl's counts for this request); non-zero stops it.
    int ProgressCallback(int64_t total, int64_t now);
    // A size query's status outside 200..399: the failure reason report, and for a status of 400
    // or above the failure of this attempt (with the address the query was last at).
    void ReportSizeStatus(long status, void* handle);
    // A failed attempt's result in words when the step that failed said nothing more.
    DownloadFailure DescribeResult(int result, const std::string& address) const;

    std::wstring sourceUrl_;
    std::wstring destinationPath_;
    void* owner_;
    ProgressSink progressSink_;
    double fileLength_ = -1.0;
    int64_t resumeOffset_ = -1;
    int64_t lastProgressTime_ = 0;
    std::atomic<bool> cancelled_{false};
    std::wstring lastErrorText_;
    int lastOpenError_ = 0;  // errno of the part file's open failure
    std::string realUrl_;
    std::string lastCertificateFailure_;  // the last refused certificate reported (host, why)
    void* transferHandle_ = nullptr;      // the running request's handle (not owned): speed, bytes
    platform::StallWatch stall_;
    FailureReasonSink reasonSink_;
    StreamingDigest digest_;  // the bytes of the part file, in order
    bool useResumeRecord_ = false;
    bool requireVerifiable_ = false;
    DownloadFailure lastFailure_;  // why the last Start() failed
    // Why the address could not be resolved (no answer, an HTTP error status), when it could
    // not: said instead of "no package MD5" for the address an error page was served from.
    DownloadFailure resolutionFailure_;
    int writeError_ = 0;          // errno of the last refused write of the running transfer
    int64_t written_ = 0;         // bytes the running transfer wrote to the part file
    bool recordMatched_ = false;  // the record was compared with the resolved package
    std::string partValidator_;   // the validator of the answer whose bytes are in the part file

    // Lets the destructor wait for a Start() running on another thread.
    std::mutex runMutex_;
    std::condition_variable runDone_;
    bool running_ = false;
};
