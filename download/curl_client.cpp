#include "download/curl_client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "download/package_resolution.h"
#include "download/resume_record.h"
#include "utils/folders.h"
#include "utils/log.h"
#include "utils/md5.h"
#include "utils/text.h"

namespace {

constexpr long kReceiveBufferBytes = 256 * 1024;

constexpr long kConnectTimeoutSeconds = 60;
constexpr size_t kLastErrorTextLimit = 200;

// The resolution and transfer steps log under the operation they make up.
constexpr const char* kLogStart = "CurlClient::Start";

// Accepts and drops every byte of a HEAD answer.
size_t DropBytes(char*, size_t size, size_t count, void*) {
    return size * count;
}

// The first byte position of a 206 answer's "Content-Range: bytes FIRST-LAST/SIZE"; -1 when
// the header is missing or says something else.
int64_t RangeStart(CURL* handle) {
    struct curl_header* header = nullptr;
    if (curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header ||
        !header->value)
        return -1;
    const std::string value = header->value;
    if (value.rfind("bytes ", 0) != 0) return -1;
    char* end = nullptr;
    errno = 0;
    const long long first = strtoll(value.c_str() + 6, &end, 10);
    if (errno != 0 || end == value.c_str() + 6 || *end != '-' || first < 0) return -1;
    return first;
}

// The options every resolution request shares: a HEAD request for the address whose answer
// is dropped, the connect time-out, the check that ends it once the client is cancelled or the
// answer stalls, and
// when asked redirects followed up to the limit. Returns the OR of the setopt results (0 when
// all took).
int SetHeadOptions(CURL* handle, const std::string& address, void* client, curl_xferinfo_callback stopCheck,
                   bool followRedirects) {
    int result = 0;
    if (followRedirects) {
        result |= curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        result |= curl_easy_setopt(handle, CURLOPT_MAXREDIRS, platform::kMaxRedirects);
    }
    result |= curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    result |= curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    result |= platform::RequireVerifiedPeer(handle, address);
    result |= curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DropBytes);
    result |= curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    result |= curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    result |= curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    result |= curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, stopCheck);
    result |= curl_easy_setopt(handle, CURLOPT_XFERINFODATA, client);
    return result;
}

// libcurl's text for a result; the client's own negative codes have none.
const char* ResultText(int result) {
    return result >= 0 ? curl_easy_strerror(static_cast<CURLcode>(result)) : "Unknown error";
}

// Marks an attempt as running for the destructor; cleared as the last touch of the client.
class RunningMark {
public:
    RunningMark(std::mutex& mutex, std::condition_variable& done, bool& running)
        : mutex_(mutex), done_(done), running_(running) {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
    }
    ~RunningMark() {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        done_.notify_all();
    }

private:
    std::mutex& mutex_;
    std::condition_variable& done_;
    bool& running_;
};

}  // namespace

struct CurlClient::Transfer {
    CurlClient* client;
    CURL* handle;
    FILE* partFile;
    bool answered = false;      // the first body bytes have been seen
    bool rangeRefused = false;  // a 206 answer for other bytes than those asked for
};

struct CurlClient::Hooks {
    // CURLOPT_WRITEFUNCTION of the body transfer; data is the Transfer. The body goes straight
    // to the part file; a short write (disk full) makes libcurl end the transfer with its
    // write-error result. Only the bytes the file took are fed to the digest.
    static size_t Write(char* bytes, size_t size, size_t count, void* data) {
        auto* transfer = static_cast<Transfer*>(data);
        if (!transfer->answered && !transfer->client->AcceptAnswer(*transfer)) return 0;
        const size_t written = fwrite(bytes, 1, size * count, transfer->partFile);
        if (written != size * count) transfer->client->writeError_ = errno != 0 ? errno : EIO;
        transfer->client->digest_.Add(bytes, written);
        transfer->client->written_ += static_cast<int64_t>(written);
        return written;
    }
    // CURLOPT_XFERINFOFUNCTION of the body transfer; data is the client.
    static int Progress(void* data, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
        return static_cast<CurlClient*>(data)->ProgressCallback(total, now);
    }
    // CURLOPT_XFERINFOFUNCTION of the resolution requests: they have no progress of their own
    // to report, but a cancelled client or a silent server must not hold them.
    static int StopCheck(void* data, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
        return static_cast<CurlClient*>(data)->MustStop(now) ? 1 : 0;
    }
};

CurlClient::CurlClient(const std::wstring& sourceUrl, const std::wstring& destinationPath, void* owner,
                       ProgressSink sink)
    : sourceUrl_(sourceUrl), destinationPath_(destinationPath), owner_(owner), progressSink_(sink) {}

CurlClient::~CurlClient() {
    cancelled_.store(true);
    {
        std::unique_lock<std::mutex> lock(runMutex_);
        runDone_.wait(lock, [this] { return !running_; });
    }
    if (!useResumeRecord_ || !PartFileTied()) remove(PartPath().c_str());
}

std::string CurlClient::PartPath() const {
    return StreamPartPath(Utils::ToNarrow(destinationPath_, Utils::kCodePageAnsi));
}

bool CurlClient::PartFileTied() const {
    return LoadResumeRecord(ResumeRecordPath(Utils::ToNarrow(destinationPath_, Utils::kCodePageAnsi)))
        .has_value();
}

void CurlClient::DiscardPartFile() {
    DeleteParts(Utils::ToNarrow(destinationPath_, Utils::kCodePageAnsi), PartLayout::kSingleStream);
}

void CurlClient::ReportSizeStatus(long status, void* handle) {
    // A size query cut short by cancellation says nothing about the server.
    if (cancelled_.load()) return;
    if (status >= 400) {
        char* effective = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
        lastFailure_ = HttpStatusFailure(status, effective ? effective : NarrowDownloadAddress(sourceUrl_));
    }
    wchar_t text[128];
    swprintf(text, sizeof text / sizeof text[0], L"1.获取文件大小的状态码为=%ld；", status);
    if (reasonSink_) reasonSink_(text);
}

platform::CurlEasy CurlClient::Head(const std::string& address) {
    platform::CurlEasy handle = platform::NewCurlEasy();
    if (!handle) return handle;
    int result = SetHeadOptions(handle.get(), address, this, &Hooks::StopCheck, true);
    if (result != 0) {
        // Refused options: logged without a line end, the request is not made.
        UTILS_LOG("error:%d:%s", result, ResultText(result));
        return handle;
    }
    result = Perform(handle.get());
    UTILS_LOG("error:%d:%s\r\n", result, ResultText(result));
    if (result != 0)
        resolutionFailure_ = DescribeTransferFailure(result, handle.get(), address, stall_, 0, "");
    return handle;
}

double CurlClient::GetDownloadFileLength(const platform::CurlEasy& head) {
    curl_off_t length = -1;
    CURLcode result = curl_easy_getinfo(head.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    UTILS_LOG("error:%d:%s\r\n", static_cast<int>(result), curl_easy_strerror(result));
    long status = 0;
    if (curl_easy_getinfo(head.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200 &&
        status <= 399) {
        return static_cast<double>(length);
    }
    ReportSizeStatus(status, head.get());
    if (status >= 400) {
        char* effective = nullptr;
        curl_easy_getinfo(head.get(), CURLINFO_EFFECTIVE_URL, &effective);
        resolutionFailure_ = HttpStatusFailure(status, effective ? effective : "");
    }
    return -1.0;
}

std::string CurlClient::GetRealUrl_Str(const std::string& address) {
    platform::CurlEasy handle = platform::NewCurlEasy();
    if (!handle) return address;
    int result = SetHeadOptions(handle.get(), address, this, &Hooks::StopCheck, true);
    if (result == 0) result = Perform(handle.get());
    std::string realUrl;
    if (result == 0) {
        char* effective = nullptr;
        if (curl_easy_getinfo(handle.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            realUrl = effective;
    } else {
        UTILS_LOG("error:%d:%s", result, ResultText(result));  // no line end of its own
    }
    return realUrl.empty() ? address : realUrl;
}

double CurlClient::GetDownloadFileLength_Str(const std::string& address) {
    platform::CurlEasy handle = platform::NewCurlEasy();
    if (!handle) return -1.0;
    int result = SetHeadOptions(handle.get(), address, this, &Hooks::StopCheck, false);
    result |= curl_easy_setopt(handle.get(), CURLOPT_HEADER, 1L);
    if (result != 0) return -1.0;
    (void)Perform(handle.get());
    curl_off_t length = -1;
    CURLcode last = curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    long status = 0;
    CURLcode statusResult = curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (statusResult != CURLE_OK) {
        last = statusResult;
        status = 0;
    }
    if (statusResult != CURLE_OK || status < 200 || status > 399) ReportSizeStatus(status, handle.get());
    UTILS_LOG("error:%d:%s\r\n", static_cast<int>(last), curl_easy_strerror(last));
    return static_cast<double>(length);
}

int CurlClient::Start() {
    RunningMark mark(runMutex_, runDone_, running_);
    UTILS_LOG_AS(kLogStart, "start download\r\n");
    const std::string partPath = PartPath();
    const std::string destinationPath = Utils::ToNarrow(destinationPath_, Utils::kCodePageAnsi);

    lastFailure_ = {};
    writeError_ = 0;
    const std::string address = NarrowDownloadAddress(sourceUrl_);
    ResolvePackage(address);
    int result = 0;
    if (requireVerifiable_ && !realUrl_.empty() && !PackageVerifiable(realUrl_)) {
        // A sign-in gateway's page, or any answer without the package's MD5: not fetched. An
        // address that could not be resolved says why instead.
        lastFailure_ = resolutionFailure_.Empty() ? NoDigestFailure(realUrl_) : resolutionFailure_;
        result = kCurlClientUnverifiable;
    } else {
        result = TransferToPartFile(partPath);
    }
    if (result != 0 && lastFailure_.Empty()) lastFailure_ = DescribeResult(result, address);
    UTILS_LOG_AS(kLogStart, "error:%d:%s\r\n", result, ResultText(result));

    if (result == 0) {
        lastFailure_ = {};
        // rename() replaces an existing destination in one step. A part file that cannot take
        // the destination's place leaves no package there, so the attempt is not a success.
        if (rename(partPath.c_str(), destinationPath.c_str()) != 0) {
            UTILS_LOG_AS(kLogStart, "rename failed:%s\r\n", strerror(errno));
            lastFailure_ = WriteFailure(errno, destinationPath);
            result = CURLE_WRITE_ERROR;
        } else if (useResumeRecord_) {
            DeleteResumeRecord(ResumeRecordPath(destinationPath));
        }
    }
    UTILS_LOG_AS(kLogStart, "end download\r\n");
    return result;
}

DownloadFailure CurlClient::DescribeResult(int result, const std::string& address) const {
    const std::string where = realUrl_.empty() ? address : realUrl_;
    switch (result) {
        case kCurlClientPartFileError:
            return WriteFailure(lastOpenError_, PartPath());
        case kCurlClientNoHandle:
            return {DownloadFailureKind::kUnknown, "libcurl could not set up a transfer"};
        case kCurlClientSizeRefused:
            if (fileLength_ < 0) return {DownloadFailureKind::kSizeRefused, "no package size from " + where};
            return {DownloadFailureKind::kSizeRefused, "the package at " + where + " has only " +
                                                           std::to_string(static_cast<int64_t>(fileLength_)) +
                                                           " bytes, fewer than 1 MiB"};
        default:
            return {DownloadFailureKind::kNetwork, std::string(ResultText(result)) + " (" + where + ")"};
    }
}

void CurlClient::ResolvePackage(const std::string& address) {
    if (realUrl_.empty() || fileLength_ < kCurlClientMinimumLength) {
        resolutionFailure_ = {};
        const platform::CurlEasy head = Head(address);
        if (head) {
            char* effective = nullptr;
            realUrl_ =
                (curl_easy_getinfo(head.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
                    ? effective
                    : "";
            fileLength_ = GetDownloadFileLength(head);
        } else {
            realUrl_.clear();
            fileLength_ = -1.0;
        }
    }
    if (realUrl_.empty() || fileLength_ < kCurlClientMinimumLength) {
        realUrl_ = GetRealUrl_Str(address);
        if (!realUrl_.empty()) fileLength_ = GetDownloadFileLength_Str(realUrl_);
    }
    if (fileLength_ >= kCurlClientMinimumLength) resolutionFailure_ = {};
}

void CurlClient::MatchResumeRecord() {
    recordMatched_ = true;
    const bool partKept = Utils::FileSize(PartPath()) > 0;
    const KeptParts kept = SettleKeptParts(Utils::ToNarrow(destinationPath_, Utils::kCodePageAnsi),
                                           PartLayout::kSingleStream, Utils::Md5FromUrl(realUrl_));
    if (kept.outcome == KeptPartsOutcome::kResumed) {
        partValidator_ = kept.validator;
    } else if (partKept) {
        UTILS_LOG_AS(kLogStart, "part file not resumed: %s\r\n",
                     kept.outcome == KeptPartsOutcome::kOtherPackage ? "another package" : "no record");
    }
}

bool CurlClient::AcceptAnswer(Transfer& transfer) {
    transfer.answered = true;
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    if (resumeOffset_ > 0 && status == 200) {
        // The whole file instead of the rest of it: the server ignores ranges, or the part file's
        // validator no longer matches its file. The part starts over with these bytes.
        UTILS_LOG_AS(kLogStart, "whole file instead of the bytes from %lld\r\n",
                     static_cast<long long>(resumeOffset_));
        if (fflush(transfer.partFile) != 0 || ftruncate(fileno(transfer.partFile), 0) != 0) return false;
        digest_.Restart();
        resumeOffset_ = 0;
    } else if (resumeOffset_ > 0 && status == 206 && RangeStart(transfer.handle) != resumeOffset_) {
        transfer.rangeRefused = true;  // appending those bytes would corrupt the part file
        return false;
    }
    partValidator_ = ResponseValidator(transfer.handle);
    if (useResumeRecord_) {
        const std::string md5 = Utils::Md5FromUrl(realUrl_);
        const std::string destination = Utils::ToNarrow(destinationPath_, Utils::kCodePageAnsi);
        // An address without a well-formed MD5 cannot tie the part file to a package: it is then
        // not resumed by a later run.
        if (md5.size() == 32)
            SaveResumeRecord(ResumeRecordPath(destination), ResumeRecord{md5, partValidator_});
    }
    return true;
}

int CurlClient::SetBodyOptions(void* handle, Transfer& transfer, const platform::CurlHeaderList& headers) {
    CURL* const curl = handle;
    int result = 0;
    result |= curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    result |= curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // The package itself, never a compressed form of it; a server that compresses anyway is
    // decoded, so the part file holds the package's own bytes.
    result |= curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "identity");
    result |= curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    result |= curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 10L);
    result |= curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 10L);
    result |= curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);
    result |= curl_easy_setopt(curl, CURLOPT_URL, realUrl_.c_str());
    result |= curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    result |= curl_easy_setopt(curl, CURLOPT_MAXREDIRS, platform::kMaxRedirects);
    result |= curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Hooks::Write);
    result |= curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    result |= curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    result |= curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Hooks::Progress);
    result |= curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    result |= curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    result |= curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    result |= curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    result |= platform::RequireVerifiedPeer(curl, realUrl_);
    // A plain range rather than libcurl's resume option: libcurl fails a resumed transfer that
    // is answered with the whole file, where this client takes the whole file instead.
    if (resumeOffset_ > 0)
        result |= curl_easy_setopt(curl, CURLOPT_RANGE, (std::to_string(resumeOffset_) + "-").c_str());

    return result;
}

int CurlClient::TransferToPartFile(const std::string& partPath) {
    if (cancelled_.load()) return CURLE_ABORTED_BY_CALLBACK;
    if (fileLength_ < kCurlClientMinimumLength) return kCurlClientSizeRefused;
    if (useResumeRecord_ && !recordMatched_) MatchResumeRecord();
    const platform::CurlEasy handle = platform::NewCurlEasy();
    if (!handle) return kCurlClientNoHandle;
    const platform::OwnedFile partFile = platform::OpenFile(partPath.c_str(), "ab+");
    if (!partFile) {
        lastOpenError_ = errno;
        std::string reason = strerror(errno);
        if (reason.size() > kLastErrorTextLimit) reason.resize(kLastErrorTextLimit);
        lastErrorText_ = Utils::ToWide(reason, Utils::kCodePageAnsi);
        return kCurlClientPartFileError;
    }
    resumeOffset_ = Utils::FileSize(partPath);
    if (static_cast<double>(resumeOffset_) > fileLength_) {
        // More bytes than the file has: they belong to no version of it.
        if (ftruncate(fileno(partFile.get()), 0) != 0) return CURLE_WRITE_ERROR;
        resumeOffset_ = 0;
    }
    lastFailure_ = CheckRoomFor(Utils::ToNarrow(destinationPath_, Utils::kCodePageAnsi),
                                static_cast<int64_t>(fileLength_) - resumeOffset_);
    if (!lastFailure_.Empty()) return kCurlClientNoRoom;
    // The digest must hold exactly the part file's bytes before new ones are appended: nothing
    // is read when this run wrote them all; otherwise they are read once.
    if (resumeOffset_ > 0) {
        digest_.MatchFile(partPath, resumeOffset_);
    } else if (digest_.Bytes() != 0) {
        digest_.Restart();
    }

    // No file buffer: libcurl hands over blocks of up to its large receive buffer, which go to
    // the file in one write each without a copy, and a byte the write took is on its way to the
    // disk (the digest holds exactly the bytes the file took).
    setvbuf(partFile.get(), nullptr, _IONBF, 0);
    platform::CurlHeaderList headers;
    platform::AppendHeader(headers, "Connection: keep-alive");
    // The rest of the part's file, or the whole file when it has changed since.
    if (resumeOffset_ > 0 && !partValidator_.empty())
        platform::AppendHeader(headers, IfRangeHeader(partValidator_).c_str());

    CURL* const curl = handle.get();
    Transfer transfer{this, curl, partFile.get()};
    int result = SetBodyOptions(curl, transfer, headers);

    if (result == 0) {
        // A part file that already holds the whole file needs no transfer: a range from its
        // end would only draw a 416 answer, which fails every later attempt too.
        if (resumeOffset_ > 0 && static_cast<double>(resumeOffset_) == fileLength_) {
            UTILS_LOG_AS(kLogStart, "part file already complete\r\n");
        } else {
            writeError_ = 0;
            written_ = 0;
            result = Perform(curl);
            if (transfer.rangeRefused) result = CURLE_RANGE_ERROR;
        }
    }
    // Bytes still in the C runtime's buffer count only once they reach the disk: a full
    // disk must not pass for a complete file.
    if (fflush(partFile.get()) != 0 && result == 0) {
        lastFailure_ = WriteFailure(errno, partPath);
        result = CURLE_WRITE_ERROR;
    }
    return result;
}

int CurlClient::Perform(void* handle) {
    transferHandle_ = handle;
    stall_.Restart();
    int result = curl_easy_perform(handle);
    transferHandle_ = nullptr;
    if (result == CURLE_ABORTED_BY_CALLBACK && stall_.Fired() && !cancelled_.load()) {
        UTILS_LOG_AS(kLogStart, "no byte for %lld ms\r\n", static_cast<long long>(stall_.Limit().count()));
        result = CURLE_OPERATION_TIMEDOUT;
    }
    if (result != 0 && !cancelled_.load())
        lastFailure_ = DescribeTransferFailure(result, handle, realUrl_, stall_, writeError_, PartPath());
    // A refused certificate is reported once per host and cause, however many requests met it.
    const std::string certificate = platform::CertificateFailureText(handle, result);
    if (!certificate.empty() && certificate != lastCertificateFailure_ && !cancelled_.load()) {
        lastCertificateFailure_ = certificate;
        if (reasonSink_) reasonSink_(Utils::ToWide(certificate, Utils::kCodePageUtf8));
    }
    return result;
}

bool CurlClient::MustStop(int64_t bodyBytes) {
    if (cancelled_.load()) return true;
    return transferHandle_ && stall_.Stalled(platform::ReceivedBytes(transferHandle_, bodyBytes));
}

int CurlClient::ProgressCallback(int64_t total, int64_t now) {
    if (MustStop(now)) return 1;

    const int64_t seconds = static_cast<int64_t>(time(nullptr));
    if (seconds - lastProgressTime_ < 1) return 0;
    lastProgressTime_ = seconds;

    curl_off_t speedBytes = 0;
    double speed = 0.0;
    if (transferHandle_ &&
        curl_easy_getinfo(transferHandle_, CURLINFO_SPEED_DOWNLOAD_T, &speedBytes) == CURLE_OK)
        speed = static_cast<double>(speedBytes);

    // The bytes written to the part file: libcurl's count would be of encoded bytes when a
    // server encodes the body anyway.
    now = written_;
    double percent;
    if (fileLength_ > kCurlClientMinimumLength) {
        percent = static_cast<double>(resumeOffset_ + now) / fileLength_ * 100.0;
    } else {
        if (now <= 0 || total <= 0) return 0;
        percent = static_cast<double>(now) * 100.0 / static_cast<double>(total);
    }
    if (percent == 0.0) return 0;

    if (progressSink_) progressSink_(owner_, speed, percent);

    if (total == 0) return 0;
    UTILS_LOG(" %dM %dM   progress:%f%%  speed:%f \n", static_cast<int>(now / 1048576),
              static_cast<int>(total / 1048576), static_cast<double>(static_cast<float>(percent)),
              static_cast<double>(static_cast<float>(speed / 1024)));
    return 0;
}
