#include "download/mt_curl_downloader.h"

#include <curl/curl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "download/package_resolution.h"
#include "download/package_signature.h"
#include "download/resume_record.h"
#include "platform/curl_easy.h"
#include "utils/folders.h"
#include "utils/log.h"
#include "utils/text.h"

namespace {

constexpr size_t kPartFileBufferBytes = 1024 * 1024;

// The operation names the diagnostic log gives the downloader's lines: fixed names that log
// readers search for, whatever the C++ functions are called (the monitor's is kLogRangeMonitor).
constexpr const char* kLogStartDown = "CMTCurlDownloader::Start_Down";
constexpr const char* kLogGetRealDownloadUrl = "CMTCurlDownloader::getRealDownloadUrl";
constexpr const char* kLogDownloadExe = "CMTCurlDownloader::downloadExe";
constexpr const char* kLogDownloadThreadFun = "CMTCurlDownloader::downloadThreadFun";

}  // namespace

struct CMTCurlDownloader::Hooks {
    // CURLOPT_WRITEFUNCTION: the body of one range into its part file; userData is the node.
    static size_t WritePart(char* data, size_t size, size_t count, void* userData);
    // CURLOPT_XFERINFOFUNCTION; userData is the node. A part that receives nothing for the
    // stall time stops; otherwise the whole package's progress is reported.
    static int TransferInfo(void* userData, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
        auto* node = static_cast<RangePart*>(userData);
        if (node->stall.Stalled(platform::ReceivedBytes(node->handle.get(), now))) return 1;
        return node->downloader->TransferInfo();
    }
};

CMTCurlDownloader::CMTCurlDownloader(DownloadCallback callback, const std::wstring& downloadUrl,
                                     const std::wstring& destinationPath)
    : callback_(std::move(callback)), destinationPath_(destinationPath), downloadUrl_(downloadUrl) {
    if (!destinationPath_.empty()) {
        const std::string destination = Utils::ToNarrow(destinationPath_, Utils::kCodePageAnsi);
        recordPath_ = ResumeRecordPath(destination);
        remove(destination.c_str());
        // Part files without a record belong to no known package; a malformed record goes too.
        DropUntiedParts(destination, PartLayout::kRanges);
    }
}

CMTCurlDownloader::~CMTCurlDownloader() {
    std::unique_ptr<Utils::Thread> setupWorker, monitor;
    std::vector<std::unique_ptr<Utils::Thread>> ending;
    {
        std::lock_guard<std::mutex> lock(workersMutex_);
        pause_.Stop();
        setupWorker = std::move(setupWorker_);
        ending = std::move(endingWorkers_);
    }
    // The set-up worker first: once it has ended, the monitor (if it started one) is in place.
    setupWorker.reset();
    {
        std::lock_guard<std::mutex> lock(workersMutex_);
        monitor = std::move(monitor_);
    }
    monitor.reset();
    ending.clear();
    // An attempt stopped before its monitor started has had its part workers joined by the
    // set-up worker; whatever is left of the parts goes now.
    FreeParts();
}

void CMTCurlDownloader::Start() {
    std::vector<std::unique_ptr<Utils::Thread>> finished;
    {
        std::lock_guard<std::mutex> lock(workersMutex_);
        if (pause_.Stopped()) return;
        for (auto* slot : {&setupWorker_, &monitor_}) {
            if (!*slot) continue;
            // A worker cannot wait for itself: the one restarting the download from its own
            // event is set aside; its last action was sending that event.
            if ((*slot)->IsCurrent()) {
                endingWorkers_.push_back(std::move(*slot));
            } else {
                finished.push_back(std::move(*slot));
            }
        }
        for (auto& worker : endingWorkers_) {
            if (worker && !worker->IsCurrent()) finished.push_back(std::move(worker));
        }
        std::erase(endingWorkers_, nullptr);
    }
    finished.clear();  // joins the previous attempt's workers, which have sent their last event

    std::lock_guard<std::mutex> lock(workersMutex_);
    if (pause_.Stopped()) return;
    setupWorker_ = std::make_unique<Utils::Thread>(
        this, L"ABDEF", [](void* self) { static_cast<CMTCurlDownloader*>(self)->StartDown(); });
    setupWorker_->Resume();
}

std::vector<int64_t> CMTCurlDownloader::PartSizes(int64_t packageLength) {
    int64_t count = packageLength / kPartThreshold;
    if (count < 1) count = 1;
    if (count > 2) count = 2;
    std::vector<int64_t> sizes(static_cast<size_t>(count), packageLength / count);
    sizes.back() += packageLength % count;
    return sizes;
}

void CMTCurlDownloader::Send(int32_t code, double value, const std::wstring& text) {
    if (pause_.Stopped()) return;
    callback_(code, value, text);
}

DownloadCallback CMTCurlDownloader::Sender() {
    return [this](int32_t code, double value, const std::wstring& text) { Send(code, value, text); };
}

void CMTCurlDownloader::DeletePartFiles(const std::string& narrowDestination) {
    std::lock_guard<std::mutex> lock(partsMutex_);
    DeleteParts(narrowDestination, PartLayout::kRanges);
    recordSaved_ = false;
    validator_.clear();
}

void CMTCurlDownloader::StartOver(const std::string& narrowDestination) {
    DeletePartFiles(narrowDestination);
    for (std::string& validator : partValidators_) validator.clear();
    digest_.Restart();
}

void CMTCurlDownloader::ResetProgress() {
    std::lock_guard<std::mutex> lock(partsMutex_);
    lastProgress_ = 0.0;
}

bool CMTCurlDownloader::GetRealDownloadUrl(const std::string& narrowAddress) {
    ResolvedPackage package;
    const bool resolved =
        ResolveRealDownloadUrl(narrowAddress, package, stallTime_, [this] { return pause_.Stopped(); });
    realUrl_ = package.realUrl;
    certificateFailure_ = package.certificateFailure;
    resolutionFailure_ = package.failure;
    referenceMd5_ = package.referenceMd5;
    packageLength_ = package.length;
    if (!realUrl_.empty())
        UTILS_LOG_AS(kLogGetRealDownloadUrl, "Download File real url %s\r\n", realUrl_.c_str());
    if (package.lengthStored)
        UTILS_LOG_AS(kLogGetRealDownloadUrl, "Download File Length %lld\r\n",
                     static_cast<long long>(packageLength_));
    return resolved;
}

void CMTCurlDownloader::StartDown() {
    Send(DL_CODE_START, 1.0, L"");
    UTILS_LOG_AS(kLogStartDown, "start download\r\n");
    if (destinationPath_.empty()) {
        // Nowhere to put the package: report and transfer nothing.
        Send(DL_CODE_FAIL_REASON, static_cast<double>(DownloadFailureKind::kFileError), L"no package path");
        Send(DL_CODE_FAIL, 1.0, L"");
        return;
    }
    const std::string destination = Utils::ToNarrow(destinationPath_, Utils::kCodePageAnsi);
    if (!PrepareAttempt(destination)) return;
    BuildParts(destination);
    if (!RoomForParts(destination)) return;
    const bool launched = LaunchParts();

    std::lock_guard<std::mutex> lock(workersMutex_);
    if (!launched || pause_.Stopped()) {
        // The downloader is going away: no monitor; wait for the parts here.
        for (const std::unique_ptr<RangePart>& node : parts_) node->Join();
        return;
    }
    monitor_ = std::make_unique<Utils::Thread>(this, L"DownloadMonitor", [](void* self) {
        static_cast<CMTCurlDownloader*>(self)->WaitForFinishThreadFun();
    });
    monitor_->Resume();
}

bool CMTCurlDownloader::PrepareAttempt(const std::string& narrowDestination) {
    remove(narrowDestination.c_str());
    {
        std::lock_guard<std::mutex> lock(partsMutex_);
        lastProgressTime_ = 0;
    }
    // Parts known to be bad (a digest mismatch, a failed join, a full disk) go before the next
    // attempt; the first attempt decides from the record once the package is known.
    if (startOver_) {
        StartOver(narrowDestination);
        startOver_ = false;
    }
    if ((realUrl_.empty() || packageLength_ < kMinimumLength) &&
        !GetRealDownloadUrl(NarrowDownloadAddress(downloadUrl_))) {
        // Nothing is known of the package (offline, a server down): the parts and their record
        // stay for a later start or run, which compares them with what it resolves.
        if (!certificateFailure_.empty())
            Send(DL_CODE_REASON, 0.0, Utils::ToWide(certificateFailure_, Utils::kCodePageUtf8));
        SendFailureReason(resolutionFailure_, "the package address could not be resolved", Sender());
        Send(DL_CODE_FAIL, 0.0, kLibCurlTag);
        return false;
    }
    if (!PackageVerifiable(realUrl_)) {
        // A sign-in gateway's page, or any answer without the package's MD5: nothing is fetched.
        SendFailureReason(NoDigestFailure(realUrl_), "", Sender());
        Send(DL_CODE_FAIL, kPackageUnverified, kLibCurlTag);
        return false;
    }
    if (!recordChecked_) CheckRecord(narrowDestination);
    return true;
}

void CMTCurlDownloader::CheckRecord(const std::string& narrowDestination) {
    recordChecked_ = true;
    const KeptParts kept = SettleKeptParts(narrowDestination, PartLayout::kRanges, referenceMd5_);
    if (kept.outcome == KeptPartsOutcome::kResumed) {
        std::lock_guard<std::mutex> lock(partsMutex_);
        validator_ = kept.validator;
        recordSaved_ = true;
        for (std::string& validator : partValidators_) validator = kept.validator;
    } else {
        StartOver(narrowDestination);  // another package's parts, or parts no record vouches for
    }
}

void CMTCurlDownloader::BuildParts(const std::string& narrowDestination) {
    const std::vector<int64_t> sizes = PartSizes(packageLength_);
    int64_t firstOffset = 0;
    for (size_t index = 0; index < sizes.size(); ++index) {
        parts_.push_back(MakePart(narrowDestination, index, firstOffset, sizes[index]));
        firstOffset += sizes[index];
    }
}

std::unique_ptr<RangePart> CMTCurlDownloader::MakePart(const std::string& narrowDestination, size_t index,
                                                       int64_t firstOffset, int64_t size) {
    auto node = std::make_unique<RangePart>();
    node->partPath = RangePartPath(narrowDestination, index);
    int64_t existing = Utils::FileSize(node->partPath);
    if (existing > size) {
        // Longer than its range: not a part of this package; start it again.
        remove(node->partPath.c_str());
        existing = 0;
    }
    if (existing < 0) existing = 0;
    // The digest's bytes of the second part must still be in its file.
    if (index == 1) digest_.SecondPartHolds(existing);
    node->index = index;
    node->validator = partValidators_[index];
    node->received = existing;
    node->firstOffset = firstOffset;
    node->nextOffset = firstOffset + existing;
    node->lastOffset = firstOffset + size - 1;
    node->handle = platform::NewCurlEasy();
    node->address = realUrl_;
    node->downloader = this;
    node->stall = platform::StallWatch(stallTime_);
    if (node->nextOffset > node->lastOffset) {
        node->state = RangeState::kComplete;
        return node;
    }
    node->file = platform::OpenFile(node->partPath.c_str(), "ab+");
    if (!node->file)
        node->state = RangeState::kCannotOpen;
    else
        setvbuf(node->file.get(), nullptr, _IOFBF, kPartFileBufferBytes);
    return node;
}

bool CMTCurlDownloader::RoomForParts(const std::string& narrowDestination) {
    // What the parts still need, and the second part's bytes once more: the join appends them to
    // the first part's file while the second part's file still exists.
    int64_t needed = parts_.size() > 1 ? parts_[1]->Size() : 0;
    for (const std::unique_ptr<RangePart>& node : parts_) needed += node->Size() - node->Written();
    const DownloadFailure room = CheckRoomFor(narrowDestination, needed);
    if (room.Empty()) return true;
    FreeParts();  // their files stay, tied to the package, for a run with more room
    SendFailureReason(room, "", Sender());
    Send(DL_CODE_FAIL, kNoRoom, kLibCurlTag);
    return false;
}

bool CMTCurlDownloader::LaunchParts() {
    for (const std::unique_ptr<RangePart>& part : parts_) {
        RangePart& node = *part;
        if (node.state != RangeState::kToTransfer) continue;
        if (pause_.Stopped()) return false;
        ++activeParts_;
        node.running = true;
        node.worker = std::thread([this, &node] { DownloadThreadFun(node); });
        if (!pause_.Wait(kPartStaggerMs)) return false;
    }
    return true;
}

size_t CMTCurlDownloader::Hooks::WritePart(char* data, size_t size, size_t count, void* userData) {
    auto* node = static_cast<RangePart*>(userData);
    const size_t bytes = size * count;
    if (!node->file || node->nextOffset > node->lastOffset) return 0;
    if (node->bodyOffset < 0) {
        // A server that ignores the range answers 200 with the whole package from its first
        // byte: the bytes before this part's next offset are then skipped, not stored.
        long status = 0;
        curl_easy_getinfo(node->handle.get(), CURLINFO_RESPONSE_CODE, &status);
        node->downloader->OnFirstAnswer(*node, status);
        node->bodyOffset = (status == 206) ? node->nextOffset : 0;
    }
    size_t skip = 0;
    if (node->bodyOffset < node->nextOffset) {
        const int64_t before = node->nextOffset - node->bodyOffset;
        skip = before < static_cast<int64_t>(bytes) ? static_cast<size_t>(before) : bytes;
        node->bodyOffset += static_cast<int64_t>(skip);
        if (skip == bytes) return bytes;
    }
    size_t wanted = bytes - skip;
    const int64_t room = static_cast<int64_t>(node->lastOffset) - node->nextOffset + 1;
    if (static_cast<int64_t>(wanted) > room) wanted = static_cast<size_t>(room);
    const size_t written = fwrite(data + skip, 1, wanted, node->file.get());
    if (written != wanted) {
        node->writeFailed = true;
        node->writeError = errno != 0 ? errno : EIO;
    }
    // Only the bytes the file took join the digest.
    if (node->index == 0) node->downloader->digest_.Stream().Add(data + skip, written);
    node->nextOffset += static_cast<int64_t>(written);
    node->bodyOffset += static_cast<int64_t>(written);
    node->received += static_cast<int64_t>(written);
    if (node->index == 1) node->downloader->digest_.PartChanged();
    // Fewer than offered (the range is full, or the disk refused) ends the transfer with 23.
    return skip + written;
}

void CMTCurlDownloader::OnFirstAnswer(RangePart& node, long status) {
    if (status != 206 && !node.ifRange.empty() && node.nextOffset > node.firstOffset) {
        // The resumed range was conditional and the whole file came back: the file changed on
        // the server, so the bytes already in the part belong to another one. The part is
        // written again from its first byte (the skip of the answer's leading bytes does the rest).
        node.Empty();
        if (node.index == 0) digest_.Stream().Restart();
    }
    // A 206 to a conditional range confirms the validator sent; otherwise the answer's own
    // validator (or none) describes the bytes it brings.
    const std::string validator =
        (status == 206 && !node.ifRange.empty()) ? node.ifRange : ResponseValidator(node.handle.get());
    node.validator = validator;
    if (referenceMd5_.size() != 32) return;  // no package MD5: nothing can tie the parts to a package
    std::lock_guard<std::mutex> lock(partsMutex_);
    if (recordSaved_ && validator == validator_) return;
    validator_ = validator;
    recordSaved_ = SaveResumeRecord(recordPath_, ResumeRecord{referenceMd5_, validator});
}

int CMTCurlDownloader::TransferInfo() {
    if (pause_.Stopped()) return 1;  // the downloader is being destroyed
    std::lock_guard<std::mutex> lock(partsMutex_);
    const int64_t now = clock_ ? clock_() : static_cast<int64_t>(time(nullptr));
    if (now <= lastProgressTime_) return 0;
    lastProgressTime_ = now;
    double percent = 0.0;
    for (const std::unique_ptr<RangePart>& node : parts_) {
        const int64_t received = node->received.load();
        if (received > 0) percent += static_cast<double>(received) * 100.0 / packageLength_;
    }
    if (percent > 100.0) return 0;
    if (percent - lastProgress_ >= 1.0) {
        lastProgress_ = percent;
        // Never below a fraction already sent: a restart may begin the parts again from nothing.
        if (percent / 100.0 > sentFraction_) {
            sentFraction_ = percent / 100.0;
            Send(DL_CODE_PROGRESS, percent / 100.0, L"");
        }
    }
    return 0;
}

int CMTCurlDownloader::DownloadExe(RangePart& node) {
    if (!node.handle) return kRangeNotTransferred;  // no handle: nothing can be transferred
    CURL* const handle = node.handle.get();
    int options = node.SetRequest();
    options |= curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Hooks::WritePart);
    options |= curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(&node));
    options |= curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Hooks::TransferInfo);
    options |= curl_easy_setopt(handle, CURLOPT_XFERINFODATA, static_cast<void*>(&node));
    if (options != CURLE_OK) {
        curl_easy_reset(handle);
        return options;
    }
    if (node.index == 0 && node.file) {
        // The digest must hold the bytes already in the part file (read once when it does not).
        fflush(node.file.get());
        digest_.Stream().MatchFile(node.partPath, node.Written());
    }
    node.bodyOffset = -1;
    node.writeFailed = false;
    node.writeError = 0;
    node.stall.Restart();
    const int result = node.SettleResult(curl_easy_perform(handle));
    node.certificateFailure = platform::CertificateFailureText(handle, result);
    node.failure = result == CURLE_OK ? DownloadFailure{}
                                      : DescribeTransferFailure(result, handle, node.address, node.stall,
                                                                node.writeError, node.partPath);
    if (result != CURLE_OK) {
        UTILS_LOG_AS(kLogDownloadExe, "error:%d:%s\r\n", result,
                     curl_easy_strerror(static_cast<CURLcode>(result)));
    } else {
        UTILS_LOG_AS(kLogDownloadExe, "curl_easy_cleanup\r\n");
    }
    curl_easy_reset(handle);
    if (result == CURLE_OK) node.file.reset();
    node.state = result == CURLE_OK ? RangeState::kComplete : RangeState::kFailed;
    node.result = result;
    return result;
}

void CMTCurlDownloader::DownloadThreadFun(RangePart& node) {
    int budget = kPartBudget;
    for (;;) {
        const int result = DownloadExe(node);
        if (result == CURLE_OK || budget <= 0) break;
        UTILS_LOG_AS(kLogDownloadThreadFun, "CurlDownLoader Code=%d\r\n", result);
        if (!pause_.Wait(kPartRetryPauseMs)) break;
        budget -= (result == CURLE_PARTIAL_FILE) ? 1 : 2;
    }
    node.file.reset();
    --activeParts_;
    node.running = false;
    digest_.PartChanged();
}

void CMTCurlDownloader::FreeParts() {
    for (const std::unique_ptr<RangePart>& node : parts_) partValidators_[node->index] = node->validator;
    parts_.clear();  // each node closes its file and cleans up its handle
}
