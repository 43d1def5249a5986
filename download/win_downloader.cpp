/*
 * Runs one download on a worker thread through a download function that can be replaced, with a
 * bind callback that forwards progress, records the final address and failure details, and aborts
 * once cancelled. Run encodes the address and calls Attempt up to kAttempts times with a
 * WorkerPause between attempts. It ends with a success event, or with a failure reason and
 * DL_CODE_FAIL, unless destruction began. Attempt checks each transferred file with VerifyPackage
 * and removes any file that is not accepted. pause_ doubles as the destruction flag: once it is
 * stopped, Send drops every event and the worker returns at its next check.
 */
#include "download/win_downloader.h"

#include <stdio.h>

#include <cerrno>
#include <climits>

#include "download/package_resolution.h"
#include "download/package_signature.h"
#include "utils/log.h"
#include "utils/md5.h"
#include "utils/text.h"
#include "utils/url_encode.h"

namespace {
// Sent as the text of DL_CODE_SUCCESS and DL_CODE_FAIL.
constexpr const wchar_t* kSystemDownloadTag = L"URLDownloadToFile";
// What an attempt whose file did not match (MD5 or signature) gives back: kMismatchFailure is 0,
// the service's success.
constexpr int32_t kMismatchAttempt = INT32_MIN;
}  // namespace

CWinDownloader::CBindCallback::~CBindCallback() {
    // Cancelling first makes any later progress call answer aborted; taking mutex_ then waits out
    // a callback_ call that OnProgress is making under the same lock.
    Cancel();
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = nullptr;
}

void CWinDownloader::CBindCallback::SetCallback(DownloadCallback callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
}

int32_t CWinDownloader::CBindCallback::OnProgress(uint64_t progress, uint64_t maximum) {
    if (cancelled_.load()) return platform::kUrlDownloadAborted;
    // No fraction can be formed from a maximum of 0, so the transfer goes on and nothing is sent.
    if (maximum == 0) return platform::kUrlDownloadOk;
    // For example, 512 of 2048 gives 0.25; sentFraction_ starts at -1, so the first fraction, even
    // 0, is sent.
    const double fraction = static_cast<double>(progress) / static_cast<double>(maximum);
    std::lock_guard<std::mutex> lock(mutex_);
    // A later attempt starts its file again from nothing: the bar stays where it was until the
    // new transfer passes it.
    if (fraction <= sentFraction_) return platform::kUrlDownloadOk;
    sentFraction_ = fraction;
    if (callback_) callback_(DL_CODE_PROGRESS, fraction, L"");
    return platform::kUrlDownloadOk;
}

void CWinDownloader::CBindCallback::OnFinalAddress(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    finalAddress_ = address;
}

std::string CWinDownloader::CBindCallback::FinalAddress() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finalAddress_;
}

void CWinDownloader::CBindCallback::OnFailure(const platform::UrlDownloadFailure& failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = failure;
}

platform::UrlDownloadFailure CWinDownloader::CBindCallback::LastFailure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

CWinDownloader::CWinDownloader(DownloadCallback callback, const std::wstring& downloadUrl,
                               const std::wstring& destinationPath)
    : callback_(std::move(callback)),
      destinationPath_(destinationPath),
      downloadUrl_(downloadUrl),
      download_(&platform::DownloadUrlToFile),
      worker_(this, L"ABDEF", [](void* self) { static_cast<CWinDownloader*>(self)->Run(); }) {}

CWinDownloader::~CWinDownloader() {
    // Cancel makes the running transfer return at its next progress call, and Stop both ends a
    // retry pause and silences Send; only after both can Join return promptly.
    bindCallback_.Cancel();
    pause_.Stop();
    if (started_) worker_.Join();  // a worker never resumed is released by its own destructor
}

void CWinDownloader::Start() {
    // started_ guards against a second Resume of the worker.
    if (started_) return;
    started_ = true;
    // Set before the worker runs, so no progress call finds the bind callback without an event
    // callback.
    bindCallback_.SetCallback(callback_);
    worker_.Resume();
}

void CWinDownloader::Send(int32_t code, double value, const std::wstring& text) {
    if (pause_.Stopped()) return;  // the downloader is being destroyed
    callback_(code, value, text);
}

void CWinDownloader::Run() {
    Send(DL_CODE_START, 1.0, L"");
    if (destinationPath_.empty()) {
        // Nowhere to put the package: report and transfer nothing.
        Send(DL_CODE_FAIL_REASON, static_cast<double>(DownloadFailureKind::kFileError), L"no package path");
        Send(DL_CODE_FAIL, 1.0, L"");
        return;
    }
    std::wstring address = downloadUrl_;
    if (!Utils::StartsWith(address, std::wstring(L"file:///"))) address = Utils::UrlEncode(address);
    const std::string narrowAddress = NarrowDownloadAddress(address);
    // The path is narrowed to the ANSI code page, while the address is narrowed by
    // NarrowDownloadAddress.
    const std::string narrowPath = Utils::ToNarrow(destinationPath_, Utils::kCodePageAnsi);

    int32_t result = platform::kUrlDownloadFailure;
    DownloadFailure failure;
    bool mismatchSeen = false;  // one mismatch is retried, a second ends the download
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // Cleared for each attempt, so an earlier attempt's reason never describes a later result.
        failure = {};
        result = Attempt(narrowAddress, narrowPath, failure);
        // Destruction that began during the transfer ends the worker here without events.
        if (pause_.Stopped()) return;
        if (result == platform::kUrlDownloadOk) {
            Send(DL_CODE_SUCCESS, 0.0, kSystemDownloadTag);
            return;
        }
        UTILS_LOG("URLDownloadToFile attempt %d: %s\n", attempt, failure.text.c_str());
        if (result == kPackageUnverified) break;  // another attempt would fetch the same page
        // Example: attempt 1 mismatches and is retried, attempt 2 fails on the network and is
        // retried, attempt 3 mismatches and breaks with result still kMismatchAttempt.
        if (result == kMismatchAttempt) {
            if (mismatchSeen) break;
            mismatchSeen = true;
        }
        // False means the downloader is being destroyed: the worker ends without events.
        if (!pause_.Wait(kAttemptPauseMs)) return;
    }
    // Converted once the loop is over, so DL_CODE_FAIL carries kMismatchFailure while the loop
    // could still tell a mismatch apart from every service result.
    if (result == kMismatchAttempt) result = kMismatchFailure;
    // Only a refused certificate also sends DL_CODE_REASON, with the failure text converted from
    // UTF-8.
    if (result == platform::kUrlDownloadBadCertificate)
        Send(DL_CODE_REASON, 0.0, Utils::ToWide(failure.text, Utils::kCodePageUtf8));
    // Routed through Send, so SendFailureReason's events are dropped too once destruction began.
    const DownloadCallback send = [this](int32_t code, double value, const std::wstring& text) {
        Send(code, value, text);
    };
    SendFailureReason(failure, UrlDownloadResultText(result), send);
    Send(DL_CODE_FAIL, result, kSystemDownloadTag);
}

int32_t CWinDownloader::Attempt(const std::string& narrowAddress, const std::string& narrowPath,
                                DownloadFailure& failure) {
    // The same bind callback serves every attempt: its final address, last failure and highest
    // fraction carry over from one attempt to the next.
    const int32_t result = download_(narrowAddress, narrowPath, &bindCallback_, options_);
    if (result != platform::kUrlDownloadOk) {
        // Built from what the service recorded; when that says nothing, the result code's own
        // phrase is used with kind kUnknown.
        failure = DescribeUrlDownloadFailure(bindCallback_.LastFailure(), options_.stallTime, narrowPath);
        if (failure.Empty()) failure = {DownloadFailureKind::kUnknown, UrlDownloadResultText(result)};
        return result;
    }
    // A transfer that ended as destruction began is not checked; Run's Stopped test then ends the
    // worker.
    if (pause_.Stopped()) return result;
    const DownloadCallback send = [this](int32_t code, double value, const std::wstring& text) {
        Send(code, value, text);
    };
    const std::string finalAddress = bindCallback_.FinalAddress();
    // The stop test is tied to pause_, and the second argument is an empty string.
    const IntegrityResult integrity =
        VerifyPackage(finalAddress, std::string(), destinationPath_, kWinIntegrityTexts, send, failure,
                      [this] { return pause_.Stopped(); });
    if (integrity == IntegrityResult::Accepted) return platform::kUrlDownloadOk;
    // A file that is not the package, or that nothing vouches for, must never be run: it goes.
    // After a mismatch the next attempt fetches it again; a second one means the server keeps
    // sending something else.
    remove(narrowPath.c_str());
    // Unverified ends the download in Run, while a mismatch gets one retry.
    return integrity == IntegrityResult::Unverified ? kPackageUnverified : kMismatchAttempt;
}

std::string UrlDownloadResultText(int32_t result) {
    const char* meaning = "the download failed";
    // Codes not listed keep the generic phrase "the download failed".
    switch (result) {
        case platform::kUrlDownloadOk:
            meaning = "success";
            break;
        case platform::kUrlDownloadAborted:
            meaning = "the download was stopped";
            break;
        case platform::kUrlDownloadNoMemory:
            meaning = "no transfer could be set up";
            break;
        case platform::kUrlDownloadAccessDenied:
            meaning = "the file cannot be created";
            break;
        case platform::kUrlDownloadWriteFault:
            meaning = "the file could not be written";
            break;
        case platform::kUrlDownloadInvalidArgument:
            meaning = "no address or no file path";
            break;
        case platform::kUrlDownloadBadAddress:
            meaning = "the address is malformed or its scheme unsupported";
            break;
        case platform::kUrlDownloadNoServer:
            meaning = "server or file not found";
            break;
        case platform::kUrlDownloadCannotConnect:
            meaning = "cannot connect to the server";
            break;
        case platform::kUrlDownloadBadCertificate:
            meaning = "the server's certificate was refused";
            break;
        case platform::kUrlDownloadStalled:
            meaning = "no byte arrived for the stall time";
            break;
        case platform::kUrlDownloadDiskFull:
            meaning = "disk full";
            break;
        default:
            break;
    }
    char text[160];
    // The code prints as its 32-bit pattern, e.g. -1 as 0xFFFFFFFF; 160 bytes hold the prefix and
    // the longest phrase with room to spare.
    snprintf(text, sizeof text, "0x%08X: %s", static_cast<unsigned>(result), meaning);
    return text;
}

DownloadFailure DescribeUrlDownloadFailure(const platform::UrlDownloadFailure& failure,
                                           std::chrono::milliseconds stallTime, const std::string& path) {
    // The address the service reported for the failure, used in the texts built below.
    const std::string& where = failure.address;
    switch (failure.result) {
        case platform::kUrlDownloadOk:
            return {};
        case platform::kUrlDownloadBadCertificate:
            // Without the certificate's text, the case falls through to the HTTP status or the
            // generic text.
            if (!failure.certificate.empty()) return {DownloadFailureKind::kCertificate, failure.certificate};
            break;
        case platform::kUrlDownloadStalled:
            return StallFailure(stallTime, where);
        case platform::kUrlDownloadDiskFull:
            // With the sizes known, the text names the directory that lacks room: "/tmp/pkg.bin"
            // gives "/tmp", and a bare name gives ".".
            if (failure.roomNeeded > 0) {
                const size_t slash = path.rfind('/');
                return NoRoomFailure(failure.roomNeeded, failure.roomAvailable,
                                     slash == std::string::npos ? "." : path.substr(0, slash));
            }
            // Otherwise it is a write failure with the recorded file error, or ENOSPC when none
            // was recorded.
            return WriteFailure(failure.fileError != 0 ? failure.fileError : ENOSPC, path);
        case platform::kUrlDownloadWriteFault:
        case platform::kUrlDownloadAccessDenied:
            // Write and access failures become write failures only when a file error was recorded;
            // otherwise they fall through.
            if (failure.fileError != 0) return WriteFailure(failure.fileError, path);
            break;
        default:
            break;
    }
    // For every result that reaches here, an HTTP status of 400 or above takes precedence over the
    // generic text.
    if (failure.httpStatus >= 400) return HttpStatusFailure(failure.httpStatus, where);
    const std::string words = UrlDownloadResultText(failure.result);
    // The result's phrase, then libcurl's detail after a colon when there is one, then the address
    // in parentheses.
    if (failure.detail.empty()) return {DownloadFailureKind::kNetwork, words + " (" + where + ")"};
    return {DownloadFailureKind::kNetwork, words + ": " + failure.detail + " (" + where + ")"};
}
