#include "download/win_downloader.h"

#include <stdio.h>

#include "download/package_resolution.h"
#include "download/package_signature.h"
#include "utils/log.h"
#include "utils/md5.h"
#include "utils/text.h"
#include "utils/url_encode.h"

namespace {
constexpr const wchar_t* kSystemDownloadTag = L"URLDownloadToFile";
}

CWinDownloader::CBindCallback::~CBindCallback() {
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
    if (maximum == 0) return platform::kUrlDownloadOk;
    std::lock_guard<std::mutex> lock(mutex_);
    if (callback_) {
        callback_(DL_CODE_PROGRESS, static_cast<double>(progress) / static_cast<double>(maximum), L"");
    }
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

void CWinDownloader::CBindCallback::OnFailureText(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    failureText_ = text;
}

std::string CWinDownloader::CBindCallback::FailureText() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failureText_;
}

CWinDownloader::CWinDownloader(DownloadCallback callback, const std::wstring& downloadUrl,
                               const std::wstring& destinationPath)
    : callback_(std::move(callback)),
      destinationPath_(destinationPath),
      downloadUrl_(downloadUrl),
      download_(&platform::DownloadUrlToFile),
      worker_(this, L"ABDEF", [](void* self) { static_cast<CWinDownloader*>(self)->Run(); }) {}

CWinDownloader::~CWinDownloader() {
    bindCallback_.Cancel();
    pause_.Stop();
    if (started_) worker_.Join();  // a worker never resumed is released by its own destructor
}

void CWinDownloader::Start() {
    if (started_) return;
    started_ = true;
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
        Send(DL_CODE_FAIL, 1.0, L"");
        return;
    }
    std::wstring address = downloadUrl_;
    if (!Utils::StartsWith(address, std::wstring(L"file:///"))) address = Utils::UrlEncode(address);
    const std::string narrowAddress = NarrowDownloadAddress(address);
    const std::string narrowPath = Utils::ToNarrow(destinationPath_, Utils::kCodePageAnsi);

    const DownloadCallback send = [this](int32_t code, double value, const std::wstring& text) {
        Send(code, value, text);
    };
    int32_t result = platform::kUrlDownloadFailure;
    bool mismatchSeen = false;  // one mismatch is retried, a second ends the download
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        result = download_(narrowAddress, narrowPath, &bindCallback_, options_);
        if (result == platform::kUrlDownloadOk) {
            if (pause_.Stopped()) return;
            const std::string finalAddress = bindCallback_.FinalAddress();
            IntegrityResult integrity = CheckPackageIntegrity(Utils::Md5FromUrl(finalAddress),
                                                              destinationPath_, kWinIntegrityTexts, send);
            if (integrity == IntegrityResult::Accepted)
                integrity = CheckPublisherSignature(finalAddress, destinationPath_, send,
                                                    [this] { return pause_.Stopped(); });
            if (integrity == IntegrityResult::Accepted) {
                Send(DL_CODE_SUCCESS, 0.0, kSystemDownloadTag);
                return;
            }
            // A file that is not the package must never be run: it goes, and the next attempt
            // fetches it again; a second mismatch means the server keeps sending something else.
            remove(narrowPath.c_str());
            UTILS_LOG("URLDownloadToFile attempt %d: md5 mismatch\n", attempt);
            if (mismatchSeen) {
                Send(DL_CODE_FAIL, kMismatchFailure, kSystemDownloadTag);
                return;
            }
            mismatchSeen = true;
        } else {
            UTILS_LOG("URLDownloadToFile attempt %d: 0x%08X\n", attempt, static_cast<unsigned>(result));
        }
        if (!pause_.Wait(kAttemptPauseMs)) return;
    }
    if (result == platform::kUrlDownloadBadCertificate)
        Send(DL_CODE_REASON, 0.0, Utils::ToWide(bindCallback_.FailureText(), Utils::kCodePageUtf8));
    // A last attempt that ended in a download ended in a mismatch.
    Send(DL_CODE_FAIL, result == platform::kUrlDownloadOk ? kMismatchFailure : static_cast<double>(result),
         kSystemDownloadTag);
}
