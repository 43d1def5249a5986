#include "platform/url_download.h"

#include <curl/curl.h>
#include <stdio.h>

#include <chrono>

#include "platform/curl_easy.h"

namespace platform {

namespace {

constexpr long kConnectTimeoutSeconds = 60;
constexpr long kReceiveBufferBytes = 512 * 1024;
constexpr size_t kFileBufferBytes = 1024 * 1024;
constexpr uint64_t kUnknownSizeStep = 1024 * 1024;
constexpr auto kHeartbeat = std::chrono::seconds(1);

struct Transfer {
    OwnedFile file;
    bool writeFailed = false;
    UrlDownloadCallback* callback = nullptr;
    CURL* handle = nullptr;
    StallWatch stall;
    uint64_t lastReported = 0;
    std::chrono::steady_clock::time_point lastCall = std::chrono::steady_clock::now();
};

size_t WriteBody(char* data, size_t size, size_t count, void* userData) {
    auto* transfer = static_cast<Transfer*>(userData);
    const size_t bytes = size * count;
    if (fwrite(data, 1, bytes, transfer->file.get()) != bytes) {
        transfer->writeFailed = true;
        return 0;
    }
    return bytes;
}

int Progress(void* userData, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(userData);
    if (transfer->stall.Stalled(ReceivedBytes(transfer->handle, now))) return 1;
    if (!transfer->callback) return 0;
    const uint64_t received = now > 0 ? static_cast<uint64_t>(now) : 0;
    const uint64_t maximum = total > 0 ? static_cast<uint64_t>(total) : 0;
    uint64_t step = maximum > 0 ? maximum / 1000 : kUnknownSizeStep;
    if (step == 0) step = 1;
    const auto clock = std::chrono::steady_clock::now();
    const bool grew = received >= transfer->lastReported + step;
    if (!grew && clock - transfer->lastCall < kHeartbeat) return 0;
    transfer->lastCall = clock;
    if (grew) transfer->lastReported = received;
    if (transfer->callback->OnProgress(received, maximum) < 0) {
        return 1;
    }
    return 0;
}

int32_t MapTransferResult(CURLcode code, long httpStatus, const Transfer& transfer) {
    switch (code) {
        case CURLE_OK:
            return kUrlDownloadOk;
        case CURLE_ABORTED_BY_CALLBACK:
            return transfer.stall.Fired() ? kUrlDownloadStalled : kUrlDownloadAborted;
        case CURLE_WRITE_ERROR:
            return transfer.writeFailed ? kUrlDownloadWriteFault : kUrlDownloadFailure;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return kUrlDownloadBadAddress;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_FILE_COULDNT_READ_FILE:
            return kUrlDownloadNoServer;
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
            return kUrlDownloadCannotConnect;
        case CURLE_HTTP_RETURNED_ERROR:
            return (httpStatus == 404 || httpStatus == 410) ? kUrlDownloadNoServer : kUrlDownloadFailure;
        default:
            return kUrlDownloadFailure;
    }
}

// libcurl refuses addresses with spaces, control characters or raw non-ASCII bytes, which the
// system service accepts (a "file:///" path with a space in a folder name): those bytes are
// percent-encoded; everything else is passed as given.
std::string EscapeForTransfer(const std::string& address) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(address.size());
    for (const unsigned char byte : address) {
        if (byte > 32 && byte < 127) {
            escaped.push_back(static_cast<char>(byte));
        } else {
            escaped.push_back('%');
            escaped.push_back(kHex[byte >> 4]);
            escaped.push_back(kHex[byte & 0x0F]);
        }
    }
    return escaped;
}

}  // namespace

int32_t DownloadUrlToFile(const std::string& address, const std::string& path, UrlDownloadCallback* callback,
                          const UrlDownloadOptions& request) {
    if (address.empty() || path.empty()) return kUrlDownloadInvalidArgument;
    CurlEasy easy = NewCurlEasy();
    if (!easy) return kUrlDownloadNoMemory;

    const std::string workPath = path + ".~dl";
    Transfer transfer;
    transfer.callback = callback;
    transfer.stall = StallWatch(request.stallTime);
    transfer.file = OpenFile(workPath.c_str(), "wb");
    if (!transfer.file) return kUrlDownloadAccessDenied;
    setvbuf(transfer.file.get(), nullptr, _IOFBF, kFileBufferBytes);

    CURL* const handle = easy.get();
    transfer.handle = handle;

    CURLcode options = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        options = static_cast<CURLcode>(options | curl_easy_setopt(handle, option, value));
    };
    const std::string transferAddress = EscapeForTransfer(address);
    set(CURLOPT_URL, transferAddress.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_FAILONERROR, 1L);
    options = static_cast<CURLcode>(options | RequireVerifiedPeer(handle, transferAddress));
    set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    set(CURLOPT_WRITEFUNCTION, &WriteBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &Progress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));

    int32_t result = kUrlDownloadBadAddress;
    if (options == CURLE_OK) {
        const CURLcode code = curl_easy_perform(handle);
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        result = MapTransferResult(code, status, transfer);
        const std::string certificate = CertificateFailureText(handle, code);
        if (!certificate.empty()) {
            result = kUrlDownloadBadCertificate;
            if (callback) callback->OnFailureText(certificate);
        }
        curl_off_t received = 0, announced = -1;
        curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &received);
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        // libcurl reports most short bodies itself; this holds whatever path it took.
        if (result == kUrlDownloadOk && announced >= 0 && received != announced) result = kUrlDownloadFailure;
        if (result == kUrlDownloadOk && callback) {
            const uint64_t done = received > 0 ? static_cast<uint64_t>(received) : 0;
            const uint64_t maximum = announced > 0 ? static_cast<uint64_t>(announced) : done;
            if (callback->OnProgress(done, maximum) < 0) result = kUrlDownloadAborted;
            char* effective = nullptr;
            if (result == kUrlDownloadOk &&
                curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
                callback->OnFinalAddress(effective);
        }
    }
    easy.reset();

    // Closed here, not by its owner: a failed close loses bytes, and the download with them.
    if (fclose(transfer.file.release()) != 0 && result == kUrlDownloadOk) result = kUrlDownloadWriteFault;
    if (result == kUrlDownloadOk && rename(workPath.c_str(), path.c_str()) != 0)
        result = kUrlDownloadWriteFault;
    if (result != kUrlDownloadOk) remove(workPath.c_str());
    return result;
}

}  // namespace platform
