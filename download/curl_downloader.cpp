#include "download/curl_downloader.h"

#include <curl/curl.h>

#include "download/package_resolution.h"
#include "download/package_signature.h"
#include "download/resume_record.h"
#include "utils/folders.h"
#include "utils/log.h"
#include "utils/md5.h"
#include "utils/text.h"

CCurlDownloader::CCurlDownloader(DownloadCallback callback, const std::wstring& downloadUrl,
                                 const std::wstring& destinationPath)
    : callback_(std::move(callback)),
      destinationPath_(destinationPath),
      downloadUrl_(downloadUrl),
      client_(downloadUrl, destinationPath, this, &CCurlDownloader::OnProgress) {
    client_.RequireVerifiablePackage();
    if (!destinationPath_.empty()) {
        client_.UseResumeRecord();
        DropUntiedParts(Utils::ToNarrow(destinationPath_, Utils::kCodePageAnsi), PartLayout::kSingleStream);
    }
}

CCurlDownloader::~CCurlDownloader() {
    std::unique_ptr<Utils::Thread> worker, endingWorker;
    {
        std::lock_guard<std::mutex> lock(workersMutex_);
        pause_.Stop();
        client_.Cancel();
        worker = std::move(worker_);
        endingWorker = std::move(endingWorker_);
    }
    // Joined outside the lock: a worker may be inside Start() (a restart), which then sees the
    // stop and returns.
    worker.reset();
    endingWorker.reset();
}

void CCurlDownloader::Start() {
    std::lock_guard<std::mutex> lock(workersMutex_);
    if (pause_.Stopped()) return;
    if (worker_ && worker_->IsCurrent()) {
        // A restart from the worker's own event: it cannot wait for itself. Its last action was
        // to send that event, so it is kept aside and joined by the next Start() or the destructor.
        endingWorker_ = std::move(worker_);
    } else {
        worker_.reset();  // joins a previous worker, which has finished its events
        endingWorker_.reset();
    }
    worker_ = std::make_unique<Utils::Thread>(this, L"ABDEF",
                                              [](void* self) { static_cast<CCurlDownloader*>(self)->Run(); });
    worker_->Resume();
}

void CCurlDownloader::Send(int32_t code, double value, const std::wstring& text) {
    if (pause_.Stopped()) return;
    callback_(code, value, text);
}

void CCurlDownloader::OnProgress(void* owner, double speed, double percent) {
    auto* self = static_cast<CCurlDownloader*>(owner);
    // Never below a fraction already sent: a restart after a mismatch begins the file again.
    if (speed > 0 && percent <= 100 && percent / 100 > self->sentProgress_) {
        self->sentProgress_ = percent / 100;
        self->Send(DL_CODE_PROGRESS, percent / 100, L"");
    }
}

void CCurlDownloader::Run() {
    const DownloadCallback send = [this](int32_t code, double value, const std::wstring& text) {
        Send(code, value, text);
    };
    Send(DL_CODE_START, 1.0, L"");
    if (destinationPath_.empty()) {
        // Nowhere to put the package: report and transfer nothing.
        SendFailureReason({DownloadFailureKind::kFileError, "no package path"}, "", send);
        Send(DL_CODE_FAIL, 1.0, L"");
        return;
    }
    int result = client_.Start();
    int budget = kTransferBudget;
    while (result != 0) {
        budget -= (result == CURLE_PARTIAL_FILE) ? 1 : 2;
        // No MD5 to check against, or no room: another attempt would meet the same.
        const bool final = result == kCurlClientUnverifiable || result == kCurlClientNoRoom;
        if (budget <= 0 || final) {
            // What arrived over a failing network is sound (the digest will check it): it stays,
            // tied to its package, for the next start or run. A full disk needs its space back,
            // and an empty part file is not worth keeping.
            if (result == CURLE_WRITE_ERROR || result == kCurlClientNoRoom ||
                Utils::FileSize(client_.PartPath()) <= 0)
                client_.DiscardPartFile();
            SendFailureReason(client_.LastFailure(), "", send);
            Send(DL_CODE_FAIL, result == kCurlClientUnverifiable ? kPackageUnverified : result, kLibCurlTag);
            return;
        }
        UTILS_LOG_AS("CCurlDownloader::dlThreadFun", "CurlDownLoader Code=%d\r\n", result);
        if (!pause_.Wait(kRetryPauseMs)) return;
        result = client_.Start();
    }
    if (pause_.Stopped()) return;
    DownloadFailure failure;
    const IntegrityResult integrity =
        VerifyPackage(client_.RealUrl(), client_.TakeDigest(), destinationPath_, kCurlIntegrityTexts, send,
                      failure, [this] { return pause_.Stopped(); });
    if (integrity == IntegrityResult::Accepted) {
        Send(DL_CODE_SUCCESS, 0.0, kLibCurlTag);
        return;
    }
    client_.DiscardPartFile();  // a restart, or the end: nothing is resumed from here
    // A file that is not the package, or that nothing vouches for, is never run: it goes now.
    remove(Utils::ToNarrow(destinationPath_, Utils::kCodePageAnsi).c_str());
    if (integrity == IntegrityResult::Unverified) {
        SendFailureReason(failure, "", send);
        Send(DL_CODE_FAIL, kPackageUnverified, kLibCurlTag);
        return;
    }
    SendRetryOrFail(retryUsed_, send, failure);  // the last thing this worker does
}
