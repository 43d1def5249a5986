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
    if (speed > 0 && percent <= 100) {
        static_cast<CCurlDownloader*>(owner)->Send(DL_CODE_PROGRESS, percent / 100, L"");
    }
}

void CCurlDownloader::Run() {
    Send(DL_CODE_START, 1.0, L"");
    if (destinationPath_.empty()) {
        // Nowhere to put the package: report and transfer nothing.
        Send(DL_CODE_FAIL, 1.0, L"");
        return;
    }
    int result = client_.Start();
    int budget = kTransferBudget;
    while (result != 0) {
        budget -= (result == CURLE_PARTIAL_FILE) ? 1 : 2;
        if (budget <= 0) {
            // What arrived over a failing network is sound (the digest will check it): it stays,
            // tied to its package, for the next start or run. A full disk needs its space back,
            // and an empty part file is not worth keeping.
            if (result == CURLE_WRITE_ERROR || Utils::FileSize(client_.PartPath()) <= 0)
                client_.DiscardPartFile();
            Send(DL_CODE_FAIL, result, kLibCurlTag);
            return;
        }
        UTILS_LOG_AS("CCurlDownloader::dlThreadFun", "CurlDownLoader Code=%d\r\n", result);
        if (!pause_.Wait(kRetryPauseMs)) return;
        result = client_.Start();
    }
    if (pause_.Stopped()) return;
    const DownloadCallback send = [this](int32_t code, double value, const std::wstring& text) {
        Send(code, value, text);
    };
    IntegrityResult integrity =
        CheckPackageIntegrity(Utils::Md5FromUrl(client_.RealUrl()), client_.TakeDigest(), destinationPath_,
                              kCurlIntegrityTexts, send);
    if (integrity == IntegrityResult::Accepted)
        integrity = CheckPublisherSignature(client_.RealUrl(), destinationPath_, send,
                                            [this] { return pause_.Stopped(); });
    if (integrity == IntegrityResult::Accepted) {
        Send(DL_CODE_SUCCESS, 0.0, kLibCurlTag);
    } else {
        client_.DiscardPartFile();          // a restart, or the end: nothing is resumed from here
        SendRetryOrFail(retryUsed_, send);  // the last thing this worker does
    }
}
