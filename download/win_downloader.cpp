#include "download/win_downloader.h"

#include "download/package_resolution.h"
#include "utils/log.h"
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

    int32_t result = platform::kUrlDownloadFailure;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        result = download_(narrowAddress, narrowPath, &bindCallback_);
        if (result == platform::kUrlDownloadOk) {
            Send(DL_CODE_SUCCESS, 0.0, kSystemDownloadTag);
            return;
        }
        UTILS_LOG("URLDownloadToFile attempt %d: 0x%08X\n", attempt, static_cast<unsigned>(result));
        if (!pause_.Wait(kAttemptPauseMs)) return;
    }
    Send(DL_CODE_FAIL, static_cast<double>(result), kSystemDownloadTag);
}
