#include "download/curl_client.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "analytics/funnel_reports.h"
#include "download/package_resolution.h"
#include "utils/log.h"
#include "utils/text.h"

namespace {

constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr size_t kPartFileBufferBytes = 1024 * 1024;

constexpr long kConnectTimeoutSeconds = 60;
constexpr size_t kLastErrorTextLimit = 200;

// Accepts and drops every byte of a HEAD answer.
size_t DropBytes(char*, size_t size, size_t count, void*) {
    return size * count;
}

// The body goes straight to the part file; a short write (disk full) makes libcurl end the
// transfer with its write-error result.
size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
    return fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

// The resolution requests have no progress of their own to report, but a cancelled client must
// not stay blocked in them (a silent server would otherwise hold its teardown).
int StopWhenCancelled(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CurlClient*>(data)->IsCancelled() ? 1 : 0;
}

// The options every resolution request shares: a HEAD request for the address whose answer
// is dropped, the connect time-out, and the check that ends it once the client is cancelled.
// Returns the OR of the setopt results (0 when all took).
int SetHeadOptions(CURL* handle, const std::string& address, CurlClient* client) {
    int result = 0;
    result |= curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    result |= curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    result |= curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DropBytes);
    result |= curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    result |= curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    result |= curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    result |= curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, StopWhenCancelled);
    result |= curl_easy_setopt(handle, CURLOPT_XFERINFODATA, client);
    return result;
}

// libcurl's text for a result; the client's own negative codes have none.
const char* ResultText(int result) {
    return result >= 0 ? curl_easy_strerror(static_cast<CURLcode>(result)) : "Unknown error";
}

// The size of a file in 64 bits, so that part files over 2 GiB resume from the right byte;
// -1 when it cannot be read.
int64_t FileSize(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

}  // namespace

CurlClient::CurlClient(const std::wstring& sourceUrl, const std::wstring& destinationPath, void* owner,
                       ProgressSink sink)
    : sourceUrl_(sourceUrl), destinationPath_(destinationPath), owner_(owner), progressSink_(sink) {
    reasonSink_ = [](const std::wstring& reason) {
        ReportTask(L"下载失败原因", 0, reason, ReportProperties{{L"AB", L"IN"}});
    };
}

CurlClient::~CurlClient() {
    cancelled_.store(true);
    {
        std::unique_lock<std::mutex> lock(runMutex_);
        runDone_.wait(lock, [this] { return !running_; });
    }
    remove(Utils::ToNarrow(PartPath(), Utils::kCodePageAnsi).c_str());
}

void CurlClient::ReportSizeStatus(long status) {
    // A size query cut short by cancellation says nothing about the server.
    if (cancelled_.load()) return;
    wchar_t text[128];
    swprintf(text, sizeof text / sizeof text[0], L"1.获取文件大小的状态码为=%ld；", status);
    if (reasonSink_) reasonSink_(text);
}

CURL* CurlClient::Head(const std::string& address) {
    CURL* handle = curl_easy_init();
    if (!handle) return nullptr;
    int result = SetHeadOptions(handle, address, this);
    result |= curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    result |= curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    if (result != 0) {
        // Refused options: logged without a line end, the request is not made.
        UTILS_LOG("error:%d:%s", result, ResultText(result));
        return handle;
    }
    result = curl_easy_perform(handle);
    UTILS_LOG("error:%d:%s\r\n", result, ResultText(result));
    return handle;
}

double CurlClient::GetDownloadFileLength(CURL* handle) {
    curl_off_t length = -1;
    CURLcode result = curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    UTILS_LOG("error:%d:%s\r\n", static_cast<int>(result), curl_easy_strerror(result));
    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200 &&
        status <= 399) {
        return static_cast<double>(length);
    }
    ReportSizeStatus(status);
    return -1.0;
}

std::string CurlClient::GetRealUrl_Str(const std::string& address) {
    CURL* handle = curl_easy_init();
    if (!handle) return address;
    int result = SetHeadOptions(handle, address, this);
    result |= curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    result |= curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    if (result == 0) result = curl_easy_perform(handle);
    std::string realUrl;
    if (result == 0) {
        char* effective = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            realUrl = effective;
    } else {
        UTILS_LOG("error:%d:%s", result, ResultText(result));  // no line end of its own
    }
    curl_easy_cleanup(handle);
    return realUrl.empty() ? address : realUrl;
}

double CurlClient::GetDownloadFileLength_Str(const std::string& address) {
    CURL* handle = curl_easy_init();
    if (!handle) return -1.0;
    int result = SetHeadOptions(handle, address, this);
    result |= curl_easy_setopt(handle, CURLOPT_HEADER, 1L);
    if (result != 0) {
        curl_easy_cleanup(handle);
        return -1.0;
    }
    (void)curl_easy_perform(handle);
    curl_off_t length = -1;
    CURLcode last = curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    long status = 0;
    CURLcode statusResult = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (statusResult != CURLE_OK) {
        last = statusResult;
        status = 0;
    }
    if (statusResult != CURLE_OK || status < 200 || status > 399) ReportSizeStatus(status);
    UTILS_LOG("error:%d:%s\r\n", static_cast<int>(last), curl_easy_strerror(last));
    curl_easy_cleanup(handle);
    return static_cast<double>(length);
}

int CurlClient::Start() {
    // Marks the attempt as running for the destructor; cleared as the last touch of *this.
    struct RunningMark {
        CurlClient& client;
        explicit RunningMark(CurlClient& c) : client(c) {
            std::lock_guard<std::mutex> lock(client.runMutex_);
            client.running_ = true;
        }
        ~RunningMark() {
            std::lock_guard<std::mutex> lock(client.runMutex_);
            client.running_ = false;
            client.runDone_.notify_all();
        }
    } mark(*this);

    UTILS_LOG("start download\r\n");
    const std::string partPath = Utils::ToNarrow(PartPath(), Utils::kCodePageAnsi);
    const std::string destinationPath = Utils::ToNarrow(destinationPath_, Utils::kCodePageAnsi);
    const std::string address = NarrowDownloadAddress(sourceUrl_);

    int result = 0;
    FILE* partFile = nullptr;
    CURL* handle = nullptr;
    curl_slist* headers = nullptr;

    // Resolution: the HEAD answer gives the real address and the size; a second pair of
    // requests tries again when the first did not settle both.
    if (realUrl_.empty() || fileLength_ < kCurlClientMinimumLength) {
        CURL* head = Head(address);
        if (head) {
            char* effective = nullptr;
            realUrl_ = (curl_easy_getinfo(head, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
                           ? effective
                           : "";
            fileLength_ = GetDownloadFileLength(head);
            curl_easy_cleanup(head);
        } else {
            realUrl_.clear();
            fileLength_ = -1.0;
        }
    }
    if (realUrl_.empty() || fileLength_ < kCurlClientMinimumLength) {
        realUrl_ = GetRealUrl_Str(address);
        if (!realUrl_.empty()) fileLength_ = GetDownloadFileLength_Str(realUrl_);
    }

    if (cancelled_.load()) {
        result = CURLE_ABORTED_BY_CALLBACK;
    } else if (fileLength_ < kCurlClientMinimumLength) {
        result = kCurlClientSizeRefused;
    } else if (!(handle = curl_easy_init())) {
        result = kCurlClientNoHandle;
    } else if (!(partFile = fopen(partPath.c_str(), "ab+"))) {
        std::string reason = strerror(errno);
        if (reason.size() > kLastErrorTextLimit) reason.resize(kLastErrorTextLimit);
        lastErrorText_ = Utils::ToWide(reason, Utils::kCodePageAnsi);
        result = kCurlClientPartFileError;
    } else {
        transferHandle_ = handle;
        // Large receive and file buffers: fewer callbacks and write calls on big packages.
        setvbuf(partFile, nullptr, _IOFBF, kPartFileBufferBytes);
        result |= curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        headers = curl_slist_append(headers, "Connection: keep-alive");
        if (headers) {
            curl_slist* more = curl_slist_append(headers, "Accept-Encoding: gzip, deflate");
            if (more) headers = more;
        }
        result |= curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        result |= curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
        result |= curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, 10L);
        result |= curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, 10L);
        result |= curl_easy_setopt(handle, CURLOPT_TIMEOUT, 0L);
        result |= curl_easy_setopt(handle, CURLOPT_URL, realUrl_.c_str());
        result |= curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        result |= curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
        result |= curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteToFile);
        result |= curl_easy_setopt(handle, CURLOPT_WRITEDATA, partFile);
        result |= curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        result |= curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CurlClient::ProgressCallback);
        result |= curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
        result |= curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
        result |= curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        result |= curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);

        resumeOffset_ = FileSize(partPath);
        if (resumeOffset_ > 0)
            result |=
                curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resumeOffset_));

        if (result == 0) {
            // A part file that already holds the whole file needs no transfer: a range from its
            // end would only draw a 416 answer, which fails every later attempt too.
            if (resumeOffset_ > 0 && static_cast<double>(resumeOffset_) == fileLength_)
                UTILS_LOG("part file already complete\r\n");
            else
                result = curl_easy_perform(handle);
        }
        // Bytes still in the C runtime's buffer count only once they reach the disk: a full
        // disk must not pass for a complete file.
        if (fflush(partFile) != 0 && result == 0) result = CURLE_WRITE_ERROR;
    }

    UTILS_LOG("error:%d:%s\r\n", result, ResultText(result));
    if (handle) curl_easy_cleanup(handle);
    transferHandle_ = nullptr;
    if (headers) curl_slist_free_all(headers);
    if (partFile) fclose(partFile);

    if (result == 0) {
        // rename() replaces an existing destination in one step. A part file that cannot take
        // the destination's place leaves no package there, so the attempt is not a success.
        if (rename(partPath.c_str(), destinationPath.c_str()) != 0) {
            UTILS_LOG("rename failed:%s\r\n", strerror(errno));
            result = CURLE_WRITE_ERROR;
        }
    }
    UTILS_LOG("end download\r\n");
    return result;
}

int CurlClient::ProgressCallback(void* data, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    CurlClient* client = static_cast<CurlClient*>(data);
    if (client->cancelled_.load()) return 1;

    const int64_t seconds = static_cast<int64_t>(time(nullptr));
    if (seconds - client->lastProgressTime_ < 1) return 0;
    client->lastProgressTime_ = seconds;

    curl_off_t speedBytes = 0;
    double speed = 0.0;
    if (client->transferHandle_ &&
        curl_easy_getinfo(client->transferHandle_, CURLINFO_SPEED_DOWNLOAD_T, &speedBytes) == CURLE_OK)
        speed = static_cast<double>(speedBytes);

    double percent;
    if (client->fileLength_ > kCurlClientMinimumLength) {
        percent = static_cast<double>(client->resumeOffset_ + now) / client->fileLength_ * 100.0;
    } else {
        if (now <= 0 || total <= 0) return 0;
        percent = static_cast<double>(now) * 100.0 / static_cast<double>(total);
    }
    if (percent == 0.0) return 0;

    if (client->progressSink_) client->progressSink_(client->owner_, speed, percent);

    if (total == 0) return 0;
    UTILS_LOG(" %dM %dM   progress:%f%%  speed:%f \n", static_cast<int>(now / 1048576),
              static_cast<int>(total / 1048576), static_cast<double>(static_cast<float>(percent)),
              static_cast<double>(static_cast<float>(speed / 1024)));
    return 0;
}
