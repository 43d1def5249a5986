#include "download/mt_curl_downloader.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "download/download_failure.h"
#include "download/package_resolution.h"
#include "download/package_signature.h"
#include "download/resume_record.h"
#include "platform/curl_easy.h"
#include "utils/folders.h"
#include "utils/log.h"
#include "utils/text.h"

namespace {

constexpr size_t kJoinBlockBytes = 256 * 1024;
constexpr size_t kPartFileBufferBytes = 1024 * 1024;
constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr size_t kFollowBlockBytes = 256 * 1024;
// What following the second part's file gives instead of a byte count.
constexpr int64_t kPartEmptied = -1;   // the part was emptied to be written again
constexpr int64_t kFollowFailed = -2;  // its file could not be read

// The operation names the diagnostic log gives the downloader's lines: fixed names that log
// readers search for, whatever the C++ functions are called.
constexpr const char* kLogStartDown = "CMTCurlDownloader::Start_Down";
constexpr const char* kLogGetRealDownloadUrl = "CMTCurlDownloader::getRealDownloadUrl";
constexpr const char* kLogDownloadExe = "CMTCurlDownloader::downloadExe";
constexpr const char* kLogDownloadThreadFun = "CMTCurlDownloader::downloadThreadFun";
constexpr const char* kLogWaitForFinish = "CMTCurlDownloader::waitForFinishThreadFun";

// Copies the rest of `from` to `to` at its current offset: in the kernel where the file system
// allows it, else through a buffer. False on any read or write error.
bool AppendFile(int from, int to) {
    bool kernelCopy = true;
    std::vector<char> block;
    for (;;) {
        if (kernelCopy) {
            const ssize_t copied = copy_file_range(from, nullptr, to, nullptr, kJoinBlockBytes * 16, 0);
            if (copied > 0) continue;
            if (copied == 0) return true;
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
            kernelCopy = false;  // not here: copy through a buffer from where the kernel stopped
            block.resize(kJoinBlockBytes);
        }
        const ssize_t got = read(from, block.data(), block.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, block.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
    }
}

std::string PartPath(const std::string& narrowDestination, size_t index) {
    return narrowDestination + "_" + std::to_string(index);
}

}  // namespace

struct CMTCurlDownloader::PartNode {
    platform::OwnedFile file;   // the part file opened "ab+"; empty when no transfer is needed or closed
    size_t index = 0;           // 0 feeds the digest as it writes; 1 is followed by the monitor
    int32_t firstOffset = 0;    // absolute offset of the range's first byte
    int32_t nextOffset = 0;     // absolute offset of the next byte to request and write
    int32_t lastOffset = 0;     // absolute offset of the range's last byte (inclusive)
    platform::CurlEasy handle;  // created at set-up, reset after every attempt
    std::string address;        // the real address
    std::string partPath;       // narrow destination path + "_" + index
    int32_t state = -1;         // 0 complete, -1 to transfer, -2 file cannot be opened, else libcurl result
    std::string certificateFailure;    // the last attempt's refused certificate (host, why); empty if none
    DownloadFailure failure;           // why the last attempt failed, in words; empty if it did not
    int writeError = 0;                // errno of the transfer's refused write
    std::atomic<int64_t> received{0};  // bytes of this range on disk (read by the other part's progress)
    // Per transfer: absolute package offset of the next body byte (-1 until the first body byte
    // shows whether the server honoured the range), and whether writing the file failed.
    int64_t bodyOffset = -1;
    bool writeFailed = false;
    // The validator of the answer whose bytes the part file holds, sent as If-Range when the part
    // resumes (each part keeps its own: after the server's file changed, the other part's bytes
    // are still the old file's until its own conditional request finds out); empty: none known.
    std::string validator;
    std::string ifRange;  // the validator this transfer sent as If-Range; empty: none sent
    CMTCurlDownloader* downloader = nullptr;  // whose progress the transfer reports
    platform::StallWatch stall;               // the stall rule of this part's transfer
    std::thread worker;                       // the part worker; joined by the monitor or set-up
    std::atomic<bool> running{false};         // the part worker has not ended yet
    std::atomic<int> emptied{0};              // times the part file was emptied to start again

    int64_t Size() const { return static_cast<int64_t>(lastOffset) - firstOffset + 1; }
    int64_t Written() const { return static_cast<int64_t>(nextOffset) - firstOffset; }
    void Join() {
        if (worker.joinable()) worker.join();
    }
};

struct CMTCurlDownloader::Hooks {
    // CURLOPT_WRITEFUNCTION: the body of one range into its part file; userData is the node.
    static size_t WritePart(char* data, size_t size, size_t count, void* userData);
    // CURLOPT_XFERINFOFUNCTION; userData is the node. A part that receives nothing for the
    // stall time stops; otherwise the whole package's progress is reported.
    static int TransferInfo(void* userData, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
        auto* node = static_cast<PartNode*>(userData);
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
        if (!LoadResumeRecord(recordPath_)) DeletePartFiles(destination);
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

std::vector<int32_t> CMTCurlDownloader::PartSizes(int32_t packageLength) {
    int32_t count = packageLength / kPartThreshold;
    if (count < 1) count = 1;
    if (count > 2) count = 2;
    std::vector<int32_t> sizes(static_cast<size_t>(count), packageLength / count);
    sizes.back() += packageLength % count;
    return sizes;
}

void CMTCurlDownloader::Send(int32_t code, double value, const std::wstring& text) {
    if (pause_.Stopped()) return;
    callback_(code, value, text);
}

void CMTCurlDownloader::DeletePartFiles(const std::string& narrowDestination) {
    remove(PartPath(narrowDestination, 0).c_str());
    remove(PartPath(narrowDestination, 1).c_str());
    std::lock_guard<std::mutex> lock(recordMutex_);
    DeleteResumeRecord(recordPath_);
    recordSaved_ = false;
    validator_.clear();
}

void CMTCurlDownloader::StartOver(const std::string& narrowDestination) {
    DeletePartFiles(narrowDestination);
    for (std::string& validator : partValidators_) validator.clear();
    digest_.Restart();
    streamedSecondPart_ = -1;
}

bool CMTCurlDownloader::GetRealDownloadUrl(const std::string& narrowAddress) {
    ResolvedPackage package;
    const bool resolved =
        ResolveRealDownloadUrl(narrowAddress, package, stallTime_, [this] { return pause_.Stopped(); });
    realUrl_ = package.realUrl;
    certificateFailure_ = package.certificateFailure;
    resolutionFailure_ = package.failure;
    referenceMd5_ = package.referenceMd5;
    // Still a 32-bit length here: larger packages fail resolution.
    packageLength_ = package.length > INT32_MAX ? INT32_MIN : static_cast<int32_t>(package.length);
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
    const DownloadCallback send = [this](int32_t code, double value, const std::wstring& text) {
        Send(code, value, text);
    };
    if (destinationPath_.empty()) {
        // Nowhere to put the package: report and transfer nothing.
        SendFailureReason({DownloadFailureKind::kFileError, "no package path"}, "", send);
        Send(DL_CODE_FAIL, 1.0, L"");
        return;
    }
    const std::string destination = Utils::ToNarrow(destinationPath_, Utils::kCodePageAnsi);
    const std::string address = NarrowDownloadAddress(downloadUrl_);

    remove(destination.c_str());
    {
        std::lock_guard<std::mutex> lock(progressMutex_);
        lastProgressTime_ = 0;
    }
    // Parts known to be bad (a digest mismatch, a failed join, a full disk) go before the next
    // attempt; the first attempt decides from the record once the package is known.
    if (startOver_) {
        StartOver(destination);
        startOver_ = false;
    }
    if (realUrl_.empty() || packageLength_ < kMinimumLength) {
        if (!GetRealDownloadUrl(address)) {
            // Nothing is known of the package (offline, a server down): the parts and their record
            // stay for a later start or run, which compares them with what it resolves.
            if (!certificateFailure_.empty())
                Send(DL_CODE_REASON, 0.0, Utils::ToWide(certificateFailure_, Utils::kCodePageUtf8));
            SendFailureReason(resolutionFailure_, "the package address could not be resolved", send);
            Send(DL_CODE_FAIL, 0.0, kLibCurlTag);
            return;
        }
    }
    if (!PackageVerifiable(realUrl_)) {
        // A sign-in gateway's page, or any answer without the package's MD5: nothing is fetched.
        SendFailureReason(NoDigestFailure(realUrl_), "", send);
        Send(DL_CODE_FAIL, kPackageUnverified, kLibCurlTag);
        return;
    }
    if (!recordChecked_) {
        recordChecked_ = true;
        const std::optional<ResumeRecord> record = LoadResumeRecord(recordPath_);
        if (record && referenceMd5_.size() == 32 && record->md5 == referenceMd5_) {
            std::lock_guard<std::mutex> lock(recordMutex_);
            validator_ = record->validator;
            recordSaved_ = true;
            for (std::string& validator : partValidators_) validator = record->validator;
        } else {
            StartOver(destination);  // another package's parts, or parts no record vouches for
        }
    }

    const std::vector<int32_t> sizes = PartSizes(packageLength_);
    int32_t firstOffset = 0;
    for (size_t index = 0; index < sizes.size(); ++index) {
        auto node = std::make_unique<PartNode>();
        node->partPath = PartPath(destination, index);
        int64_t existing = Utils::FileSize(node->partPath);
        if (existing > sizes[index]) {
            // Longer than its range: not a part of this package; start it again.
            remove(node->partPath.c_str());
            existing = 0;
        }
        if (existing < 0) existing = 0;
        // The digest's bytes of the second part must still be in its file.
        if (index == 1 && existing < streamedSecondPart_) streamedSecondPart_ = -1;
        node->index = index;
        node->validator = partValidators_[index];
        node->received = existing;
        node->firstOffset = firstOffset;
        node->nextOffset = firstOffset + static_cast<int32_t>(existing);
        node->lastOffset = firstOffset + sizes[index] - 1;
        node->handle = platform::NewCurlEasy();
        node->address = realUrl_;
        node->downloader = this;
        node->stall = platform::StallWatch(stallTime_);
        if (node->nextOffset > node->lastOffset) {
            node->state = 0;
        } else {
            node->state = -1;
            node->file = platform::OpenFile(node->partPath.c_str(), "ab+");
            if (!node->file)
                node->state = -2;
            else
                setvbuf(node->file.get(), nullptr, _IOFBF, kPartFileBufferBytes);
        }
        parts_.push_back(std::move(node));
        firstOffset += sizes[index];
    }

    // Room for what the parts still need, and for the second part's bytes copied while the join
    // appends them to the first part's file.
    int64_t needed = parts_.size() > 1 ? parts_[1]->Size() : 0;
    for (const std::unique_ptr<PartNode>& node : parts_) needed += node->Size() - node->Written();
    const DownloadFailure room = CheckRoomFor(destination, needed);
    if (!room.Empty()) {
        FreeParts();
        SendFailureReason(room, "", send);
        Send(DL_CODE_FAIL, kNoRoom, kLibCurlTag);
        return;
    }

    bool stopped = false;
    for (const std::unique_ptr<PartNode>& part : parts_) {
        PartNode& node = *part;
        if (node.state != -1) continue;
        if (pause_.Stopped()) {
            stopped = true;
            break;
        }
        ++activeParts_;
        node.running = true;
        node.worker = std::thread([this, &node] { DownloadThreadFun(node); });
        if (!pause_.Wait(kPartStaggerMs)) {
            stopped = true;
            break;
        }
    }

    std::lock_guard<std::mutex> lock(workersMutex_);
    if (stopped || pause_.Stopped()) {
        // The downloader is going away: no monitor; wait for the parts here.
        for (const std::unique_ptr<PartNode>& node : parts_) node->Join();
        return;
    }
    monitor_ = std::make_unique<Utils::Thread>(this, L"DownloadMonitor", [](void* self) {
        static_cast<CMTCurlDownloader*>(self)->WaitForFinishThreadFun();
    });
    monitor_->Resume();
}

size_t CMTCurlDownloader::Hooks::WritePart(char* data, size_t size, size_t count, void* userData) {
    auto* node = static_cast<PartNode*>(userData);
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
    if (node->index == 0) node->downloader->digest_.Add(data + skip, written);
    node->nextOffset += static_cast<int32_t>(written);
    node->bodyOffset += static_cast<int64_t>(written);
    node->received += static_cast<int64_t>(written);
    if (node->index == 1) {
        std::lock_guard<std::mutex> lock(node->downloader->followMutex_);
        ++node->downloader->followSignal_;
        node->downloader->followChanged_.notify_all();
    }
    // Fewer than offered (the range is full, or the disk refused) ends the transfer with 23.
    return skip + written;
}

void CMTCurlDownloader::OnFirstAnswer(PartNode& node, long status) {
    if (status != 206 && !node.ifRange.empty() && node.nextOffset > node.firstOffset) {
        // The resumed range was conditional and the whole file came back: the file changed on
        // the server, so the bytes already in the part belong to another one. The part is
        // written again from its first byte (the skip of the answer's leading bytes does the rest).
        ++node.emptied;
        fflush(node.file.get());
        if (ftruncate(fileno(node.file.get()), 0) != 0) node.writeFailed = true;
        node.nextOffset = node.firstOffset;
        node.received = 0;
        if (node.index == 0) digest_.Restart();
    }
    // A 206 to a conditional range confirms the validator sent; otherwise the answer's own
    // validator (or none) describes the bytes it brings.
    const std::string validator =
        (status == 206 && !node.ifRange.empty()) ? node.ifRange : ResponseValidator(node.handle.get());
    node.validator = validator;
    if (referenceMd5_.size() != 32) return;  // no package MD5: nothing can tie the parts to a package
    std::lock_guard<std::mutex> lock(recordMutex_);
    if (recordSaved_ && validator == validator_) return;
    validator_ = validator;
    recordSaved_ = SaveResumeRecord(recordPath_, ResumeRecord{referenceMd5_, validator});
}

int CMTCurlDownloader::TransferInfo() {
    if (pause_.Stopped()) return 1;  // the downloader is being destroyed
    std::lock_guard<std::mutex> lock(progressMutex_);
    const int64_t now = clock_ ? clock_() : static_cast<int64_t>(time(nullptr));
    if (now <= lastProgressTime_) return 0;
    lastProgressTime_ = now;
    double percent = 0.0;
    for (const std::unique_ptr<PartNode>& node : parts_) {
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

int CMTCurlDownloader::DownloadExe(PartNode& node) {
    if (!node.handle) return node.state;  // no handle: nothing can be transferred
    char range[64];
    snprintf(range, sizeof range, "%ld-%ld", static_cast<long>(node.nextOffset),
             static_cast<long>(node.lastOffset));
    CURL* const handle = node.handle.get();
    int options = CURLE_OK;
    options |= curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    options |= curl_easy_setopt(handle, CURLOPT_URL, node.address.c_str());
    options |= curl_easy_setopt(handle, CURLOPT_TIMEOUT, 0L);
    options |= curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    options |= curl_easy_setopt(handle, CURLOPT_MAXREDIRS, platform::kMaxRedirects);
    options |= curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Hooks::WritePart);
    options |= curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(&node));
    options |= curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    options |= curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Hooks::TransferInfo);
    options |= curl_easy_setopt(handle, CURLOPT_XFERINFODATA, static_cast<void*>(&node));
    options |= curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    options |= curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 60L);
    options |= platform::RequireVerifiedPeer(handle, node.address);
    options |= curl_easy_setopt(handle, CURLOPT_RANGE, range);
    options |= curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    // A resumed range is sent only if the server's file is still the one whose bytes the part holds.
    platform::CurlHeaderList headers;
    node.ifRange.clear();
    if (node.nextOffset > node.firstOffset && !node.validator.empty() &&
        platform::AppendHeader(headers, IfRangeHeader(node.validator).c_str()))
        node.ifRange = node.validator;
    if (headers) options |= curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (options != CURLE_OK) {
        curl_easy_reset(handle);
        return options;
    }
    if (node.index == 0 && node.file) {
        // The digest must hold the bytes already in the part file (read once when it does not).
        fflush(node.file.get());
        digest_.MatchFile(node.partPath, node.Written());
    }
    node.bodyOffset = -1;
    node.writeFailed = false;
    node.writeError = 0;
    node.stall.Restart();
    int result = curl_easy_perform(handle);
    if (result == CURLE_ABORTED_BY_CALLBACK && node.stall.Fired()) result = CURLE_OPERATION_TIMEDOUT;
    const bool whole = node.nextOffset > node.lastOffset;
    if (result == CURLE_WRITE_ERROR && whole && !node.writeFailed) {
        result = CURLE_OK;  // the transfer was ended here because the range was full
    } else if (result == CURLE_OK && !whole) {
        result = CURLE_PARTIAL_FILE;  // the answer ended before the range was full
    }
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
    node.state = result;
    return result;
}

void CMTCurlDownloader::DownloadThreadFun(PartNode& node) {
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
    std::lock_guard<std::mutex> lock(followMutex_);
    ++followSignal_;
    followChanged_.notify_all();
}

bool CMTCurlDownloader::AppendParts(const std::string& narrowDestination) {
    const std::string firstPath = PartPath(narrowDestination, 0);
    // Appended at the end of part "_0", created when missing; a plain descriptor (not O_APPEND)
    // so the kernel can copy the other parts without passing them through this process.
    const int first = open(firstPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (first < 0 || lseek(first, 0, SEEK_END) < 0) {
        UTILS_LOG_AS(kLogWaitForFinish, "partPath::%s cannot be opened\r\n", firstPath.c_str());
        if (first >= 0) close(first);
        return false;
    }
    bool joined = true;
    for (size_t index = 1; index < parts_.size() && joined; ++index) {
        const std::string& path = parts_[index]->partPath;
        const int part = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        joined = part >= 0 && AppendFile(part, first);
        if (part >= 0) close(part);
        UTILS_LOG_AS(kLogWaitForFinish, "partPath::%s\r\n", path.c_str());
    }
    if (close(first) != 0) joined = false;
    return joined;
}

bool CMTCurlDownloader::JoinParts(const std::string& narrowDestination, bool appended) {
    const std::string firstPath = PartPath(narrowDestination, 0);
    bool joined = appended;
    // Every part was complete, so anything but the package length means a part went missing.
    if (joined && Utils::FileSize(firstPath) != packageLength_) joined = false;
    if (joined && rename(firstPath.c_str(), narrowDestination.c_str()) != 0) joined = false;
    DeletePartFiles(narrowDestination);
    if (!joined) remove(narrowDestination.c_str());
    return joined;
}

bool CMTCurlDownloader::FollowParts() {
    PartNode& first = *parts_[0];
    int64_t followed = 0;
    if (parts_.size() > 1 && streamedSecondPart_ > 0 &&
        digest_.Bytes() == first.Size() + streamedSecondPart_) {
        followed = streamedSecondPart_;  // an earlier attempt's monitor stopped there
    } else if (!digest_.MatchFile(first.partPath, first.Size())) {
        return false;
    }
    streamedSecondPart_ = -1;
    if (parts_.size() == 1) return true;
    PartNode& second = *parts_[1];
    for (;;) {
        followed = FollowPart(second, followed);
        if (followed >= 0) break;
        if (followed != kPartEmptied) return false;
        // The second part was emptied and is written again: so is the digest after the first part.
        digest_.Restart();
        if (!digest_.AddFile(first.partPath, first.Size()) || pause_.Stopped()) return false;
        followed = 0;
    }
    streamedSecondPart_ = followed;
    return followed == second.Size();
}

int64_t CMTCurlDownloader::FollowPart(PartNode& node, int64_t from) {
    const int emptied = node.emptied.load();
    const int file = open(node.partPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return kFollowFailed;
    std::vector<unsigned char> block(kFollowBlockBytes);
    int64_t followed = from;
    for (;;) {
        uint64_t signal;
        {
            std::lock_guard<std::mutex> lock(followMutex_);
            signal = followSignal_;
        }
        // Read after the worker's end is seen: its last bytes are then in the file.
        const bool ended = !node.running.load();
        const int64_t wanted = std::min<int64_t>(static_cast<int64_t>(block.size()), node.Size() - followed);
        const ssize_t got = wanted > 0 ? pread(file, block.data(), static_cast<size_t>(wanted), followed) : 0;
        // Emptied before or while this read: what it and the digest hold may be the old file's.
        const bool failed = got < 0 && errno != EINTR;
        if (failed || node.emptied.load() != emptied) {
            close(file);
            return failed ? kFollowFailed : kPartEmptied;
        }
        if (got > 0) {
            digest_.Add(block.data(), static_cast<size_t>(got));
            followed += got;
            continue;
        }
        if (got < 0) continue;  // interrupted
        if (ended) break;
        std::unique_lock<std::mutex> lock(followMutex_);
        followChanged_.wait(lock, [&] { return followSignal_ != signal; });
    }
    close(file);
    return followed;
}

void CMTCurlDownloader::WaitForFinishThreadFun() {
    const std::string destination = Utils::ToNarrow(destinationPath_, Utils::kCodePageAnsi);
    // The first part's worker fed the digest; from its end on, this thread feeds it the second
    // part while that part is still being written, and a joiner appends the parts to the first
    // part's file as soon as all are complete, so neither the hash nor the copy waits for the other.
    parts_[0]->Join();
    bool appended = false;
    std::thread joiner([this, &appended, &destination] {
        bool complete = true;
        for (const std::unique_ptr<PartNode>& node : parts_) {
            node->Join();
            complete = complete && node->state == 0;
        }
        if (complete && !pause_.Stopped()) appended = AppendParts(destination);
    });
    const bool digestWhole = !pause_.Stopped() && parts_[0]->state == 0 && FollowParts();
    joiner.join();
    if (pause_.Stopped()) return;  // the destructor frees the parts
    int32_t failingState = 0;
    std::string certificateFailure;
    DownloadFailure failure;
    for (const std::unique_ptr<PartNode>& node : parts_) {
        if (node->state != 0) {
            failingState = node->state;
            certificateFailure = node->certificateFailure;
            failure = node->failure;
            break;
        }
    }
    const DownloadCallback send = [this](int32_t code, double value, const std::wstring& text) {
        Send(code, value, text);
    };

    if (failingState == 0) {
        {
            std::lock_guard<std::mutex> lock(progressMutex_);
            lastProgress_ = 0.0;
        }
        startOver_ = true;  // the parts are joined (or bad): any later attempt begins from nothing
        if (!JoinParts(destination, appended)) {
            // The parts on disk cannot be trusted any more: the restart begins from nothing.
            FreeParts();
            UTILS_LOG_AS(kLogWaitForFinish, "finish recv, join failed.\r\n");
            if (!retryUsed_) {
                retryUsed_ = true;
                Send(DL_CODE_RETRY, kJoinFailed, kLibCurlTag);
            } else {
                SendFailureReason({DownloadFailureKind::kFileError, "the parts could not be joined into " +
                                                                        destination},
                                  "", send);
                Send(DL_CODE_FAIL, kJoinFailed, kLibCurlTag);
            }
            return;
        }
        std::string streamed;
        if (digestWhole && digest_.Bytes() == packageLength_) {
            streamed = digest_.Finish();
        } else {
            digest_.Restart();  // the integrity rule reads the package instead
        }
        streamedSecondPart_ = -1;
        if (digestObserver_) digestObserver_(streamed);
        const IntegrityResult integrity = VerifyPackage(realUrl_, streamed, destinationPath_, kMtCurlIntegrityTexts,
                                                        send, failure, [this] { return pause_.Stopped(); });
        if (integrity == IntegrityResult::Unverified) {
            remove(destination.c_str());  // nothing vouches for it: never run
            FreeParts();
            SendFailureReason(failure, "", send);
            Send(DL_CODE_FAIL, kPackageUnverified, kLibCurlTag);
            return;
        }
        if (integrity == IntegrityResult::Mismatch) {
            remove(destination.c_str());
            FreeParts();
            if (!retryUsed_) {
                UTILS_LOG_AS(kLogWaitForFinish, "finish recv, md5 chaek failed retry once.\r\n");
            } else {
                UTILS_LOG_AS(kLogWaitForFinish, "finish recv, md5 chaek failed and retry failed.\r\n");
            }
            SendRetryOrFail(retryUsed_, send, failure);  // the last thing this monitor does
            return;
        }
        UTILS_LOG_AS(kLogWaitForFinish, "finish recv\r\n");
        FreeParts();
        Send(DL_CODE_SUCCESS, 0.0, kLibCurlTag);
        return;
    }

    bool anyBytes = false;
    for (const std::unique_ptr<PartNode>& node : parts_) anyBytes = anyBytes || node->received.load() > 0;
    FreeParts();
    {
        std::lock_guard<std::mutex> lock(progressMutex_);
        lastProgress_ = 0.0;
    }
    // What arrived over a failing network is sound (the digest checks it): it stays, tied to its
    // package by the record, for the restart, a later start or the next run. A full disk needs its
    // space back, a part file that cannot be opened cannot be resumed, and empty ones are not worth
    // keeping.
    if (failingState == CURLE_WRITE_ERROR || failingState == -2 || !anyBytes) {
        DeletePartFiles(destination);
        startOver_ = true;
    }
    if (!certificateFailure.empty())
        Send(DL_CODE_REASON, 0.0, Utils::ToWide(certificateFailure, Utils::kCodePageUtf8));
    if (!retryUsed_) {
        retryUsed_ = true;
        Send(DL_CODE_RETRY, failingState, kLibCurlTag);
    } else {
        SendFailureReason(failure, "a part of the package failed", send);
        Send(DL_CODE_FAIL, failingState, kLibCurlTag);
    }
}

void CMTCurlDownloader::FreeParts() {
    for (const std::unique_ptr<PartNode>& node : parts_) partValidators_[node->index] = node->validator;
    parts_.clear();  // each node closes its file and cleans up its handle
}
