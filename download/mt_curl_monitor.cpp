// The multi-part downloader's monitor: once the parts are transferred, it finishes the hash,
// joins the parts into the package, checks it and sends the attempt's last event.
#include <curl/curl.h>
#include <stdio.h>

#include <functional>
#include <thread>

#include "download/mt_curl_downloader.h"
#include "download/package_resolution.h"
#include "download/resume_record.h"
#include "utils/log.h"
#include "utils/text.h"

bool CMTCurlDownloader::JoinParts(const std::string& narrowDestination, bool appended) {
    const bool joined =
        PlaceJoinedPackage(RangePartPath(narrowDestination, 0), narrowDestination, packageLength_, appended);
    DeletePartFiles(narrowDestination);
    if (!joined) remove(narrowDestination.c_str());
    return joined;
}

void CMTCurlDownloader::WaitForFinishThreadFun() {
    const std::string destination = Utils::ToNarrow(destinationPath_, Utils::kCodePageAnsi);
    const std::function<bool()> stopped = [this] { return pause_.Stopped(); };
    // The first part's worker fed the digest; from its end on, this thread feeds it the second
    // part while that part is still being written, and a joiner appends the parts to the first
    // part's file as soon as all are complete, so neither the hash nor the copy waits for the other.
    parts_[0]->Join();
    bool appended = false;
    std::thread joiner([this, &appended, &destination, &stopped] {
        appended = AwaitAndAppendParts(parts_, RangePartPath(destination, 0), stopped);
    });
    const bool digestWhole = !stopped() && parts_[0]->Complete() && digest_.Follow(parts_, stopped);
    joiner.join();
    if (stopped()) return;  // the destructor frees the parts
    for (const std::unique_ptr<RangePart>& node : parts_) {
        if (node->Complete()) continue;
        // Copied: it frees the parts.
        FinishFailed(destination, node->Code(), node->certificateFailure, node->failure);
        return;
    }
    FinishComplete(destination, appended, digestWhole);
}

void CMTCurlDownloader::FinishComplete(const std::string& narrowDestination, bool appended,
                                       bool digestWhole) {
    ResetProgress();
    startOver_ = true;  // the parts are joined (or bad): any later attempt begins from nothing
    if (!JoinParts(narrowDestination, appended)) {
        // The parts on disk cannot be trusted any more: the restart begins from nothing.
        FreeParts();
        UTILS_LOG_AS(kLogRangeMonitor, "finish recv, join failed.\r\n");
        SendRetryOrFailWith(kJoinFailed, {DownloadFailureKind::kFileError,
                                          "the parts could not be joined into " + narrowDestination});
        return;
    }
    const std::string streamed = digest_.Take(digestWhole, packageLength_);
    if (digestObserver_) digestObserver_(streamed);
    const DownloadCallback send = Sender();
    DownloadFailure failure;
    const IntegrityResult integrity =
        VerifyPackage(realUrl_, streamed, destinationPath_, kMtCurlIntegrityTexts, send, failure,
                      [this] { return pause_.Stopped(); });
    if (integrity == IntegrityResult::Unverified) {
        remove(narrowDestination.c_str());  // nothing vouches for it: never run
        FreeParts();
        SendFailureReason(failure, "", send);
        Send(DL_CODE_FAIL, kPackageUnverified, kLibCurlTag);
        return;
    }
    if (integrity == IntegrityResult::Mismatch) {
        remove(narrowDestination.c_str());
        FreeParts();
        if (!retryUsed_) {
            UTILS_LOG_AS(kLogRangeMonitor, "finish recv, md5 chaek failed retry once.\r\n");
        } else {
            UTILS_LOG_AS(kLogRangeMonitor, "finish recv, md5 chaek failed and retry failed.\r\n");
        }
        SendRetryOrFail(retryUsed_, send, failure);  // the last thing this monitor does
        return;
    }
    UTILS_LOG_AS(kLogRangeMonitor, "finish recv\r\n");
    FreeParts();
    Send(DL_CODE_SUCCESS, 0.0, kLibCurlTag);
}

void CMTCurlDownloader::FinishFailed(const std::string& narrowDestination, int32_t code,
                                     std::string certificateFailure, DownloadFailure failure) {
    bool anyBytes = false;
    for (const std::unique_ptr<RangePart>& node : parts_) anyBytes = anyBytes || node->received.load() > 0;
    FreeParts();
    ResetProgress();
    // What arrived over a failing network is sound (the digest checks it): it stays, tied to its
    // package by the record, for the restart, a later start or the next run. A full disk needs its
    // space back, a part file that cannot be opened cannot be resumed, and empty ones are not worth
    // keeping.
    if (code == CURLE_WRITE_ERROR || code == kRangeCannotOpen || !anyBytes) {
        DeletePartFiles(narrowDestination);
        startOver_ = true;
    }
    if (!certificateFailure.empty())
        Send(DL_CODE_REASON, 0.0, Utils::ToWide(certificateFailure, Utils::kCodePageUtf8));
    SendRetryOrFailWith(code, failure);
}

void CMTCurlDownloader::SendRetryOrFailWith(int32_t code, const DownloadFailure& failure) {
    if (!retryUsed_) {
        retryUsed_ = true;
        Send(DL_CODE_RETRY, code, kLibCurlTag);
    } else {
        SendFailureReason(failure, "a part of the package failed", Sender());
        Send(DL_CODE_FAIL, code, kLibCurlTag);
    }
}
