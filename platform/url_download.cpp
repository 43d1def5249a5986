#include "platform/url_download.h"

#include <curl/curl.h>
#include <stdio.h>
#include <strings.h>

#include <cerrno>
#include <chrono>

#include "platform/curl_easy.h"
#include "platform/system_info.h"

namespace platform {

namespace {

constexpr long kConnectTimeoutSeconds = 60;
constexpr long kReceiveBufferBytes = 512 * 1024;
constexpr size_t kFileBufferBytes = 1024 * 1024;
constexpr uint64_t kUnknownSizeStep = 1024 * 1024;
constexpr auto kHeartbeat = std::chrono::seconds(1);

struct Transfer {
    OwnedFile file;
    std::string folder;  // where the file is written: its room is checked before the first byte
    int fileError = 0;   // errno of the write that failed
    bool roomRefused = false;
    int64_t roomNeeded = 0;
    uint64_t roomAvailable = 0;
    UrlDownloadCallback* callback = nullptr;
    CURL* handle = nullptr;
    StallWatch stall;
    bool answered = false;  // the first body byte of the final answer arrived
    uint64_t written = 0;   // bytes written to the file
    uint64_t size = 0;      // the file's size when the answer states it for the bytes written; else 0
    uint64_t lastReported = 0;
    std::chrono::steady_clock::time_point lastCall = std::chrono::steady_clock::now();
};

// The answer's Content-Encoding, when it has one other than "identity": the body is then
// decoded, and its Content-Length no longer counts the file's bytes.
bool Encoded(CURL* handle) {
    struct curl_header* header = nullptr;
    if (curl_easy_header(handle, "Content-Encoding", 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header ||
        !header->value)
        return false;
    return *header->value != '\0' && strcasecmp(header->value, "identity") != 0;
}

// The first body byte of the final answer: what the file's size is, and whether it has room.
// Redirects' bodies never reach the write function, so this is the file's own answer.
bool Answered(Transfer& transfer) {
    transfer.answered = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        length = -1;
    if (length <= 0 || Encoded(transfer.handle)) return true;
    transfer.size = static_cast<uint64_t>(length);
    DiskSpace space;
    long errorCode = 0;
    if (QueryDiskSpace(transfer.folder, space, errorCode) && space.freeBytesAvailable < transfer.size) {
        transfer.roomRefused = true;
        transfer.roomNeeded = length;
        transfer.roomAvailable = space.freeBytesAvailable;
        return false;
    }
    return true;
}

size_t WriteBody(char* data, size_t size, size_t count, void* userData) {
    auto* transfer = static_cast<Transfer*>(userData);
    if (!transfer->answered && !Answered(*transfer)) return 0;
    const size_t bytes = size * count;
    if (fwrite(data, 1, bytes, transfer->file.get()) != bytes) {
        transfer->fileError = errno != 0 ? errno : EIO;
        return 0;
    }
    transfer->written += bytes;
    return bytes;
}

int Progress(void* userData, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(userData);
    if (transfer->stall.Stalled(ReceivedBytes(transfer->handle, now))) return 1;
    if (!transfer->callback) return 0;
    // The file's own bytes: libcurl's counts would include a redirect's body and, for an encoded
    // answer, count encoded bytes.
    const uint64_t received = transfer->written;
    const uint64_t maximum = transfer->size;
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

bool NoRoom(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

int32_t MapTransferResult(CURLcode code, long httpStatus, const Transfer& transfer) {
    switch (code) {
        case CURLE_OK:
            return kUrlDownloadOk;
        case CURLE_ABORTED_BY_CALLBACK:
            return transfer.stall.Fired() ? kUrlDownloadStalled : kUrlDownloadAborted;
        case CURLE_WRITE_ERROR:
            if (transfer.roomRefused || NoRoom(transfer.fileError)) return kUrlDownloadDiskFull;
            return transfer.fileError != 0 ? kUrlDownloadWriteFault : kUrlDownloadFailure;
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

namespace {

// The request's options; the OR of the setopt results (CURLE_OK when all took).
CURLcode SetOptions(CURL* handle, const std::string& transferAddress, Transfer& transfer) {
    CURLcode options = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        options = static_cast<CURLcode>(options | curl_easy_setopt(handle, option, value));
    };
    set(CURLOPT_URL, transferAddress.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_FAILONERROR, 1L);
    options = static_cast<CURLcode>(options | RequireVerifiedPeer(handle, transferAddress));
    set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    // The file itself, not a compressed form of it; a server that compresses anyway is decoded.
    set(CURLOPT_ACCEPT_ENCODING, "identity");
    set(CURLOPT_WRITEFUNCTION, &WriteBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &Progress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    return options;
}

// Performs the transfer and settles its result; fills `failure` with what is known of a failure.
int32_t Perform(CURL* handle, Transfer& transfer, UrlDownloadFailure& failure) {
    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    int32_t result = MapTransferResult(code, status, transfer);
    failure.certificate = CertificateFailureText(handle, code);
    if (!failure.certificate.empty()) result = kUrlDownloadBadCertificate;
    curl_off_t received = 0, announced = -1;
    curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &received);
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // libcurl reports most short bodies itself; this holds whatever path it took (both counts are
    // of the bytes as sent, encoded or not).
    if (result == kUrlDownloadOk && announced >= 0 && received != announced) result = kUrlDownloadFailure;
    char* effective = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        failure.address = effective;
    if (status >= 400) failure.httpStatus = status;
    if (code != CURLE_OK) failure.detail = curl_easy_strerror(code);
    failure.fileError = transfer.fileError;
    failure.roomNeeded = transfer.roomNeeded;
    failure.roomAvailable = transfer.roomAvailable;
    if (result == kUrlDownloadOk && transfer.callback) {
        const uint64_t maximum = transfer.size > 0 ? transfer.size : transfer.written;
        if (transfer.callback->OnProgress(transfer.written, maximum) < 0) result = kUrlDownloadAborted;
        if (result == kUrlDownloadOk && !failure.address.empty())
            transfer.callback->OnFinalAddress(failure.address);
    }
    return result;
}

// A file operation after the transfer failed with errno: no room, or another write fault.
int32_t FileFault(int error, UrlDownloadFailure& failure) {
    failure.fileError = error;
    return NoRoom(error) ? kUrlDownloadDiskFull : kUrlDownloadWriteFault;
}

}  // namespace

int32_t DownloadUrlToFile(const std::string& address, const std::string& path, UrlDownloadCallback* callback,
                          const UrlDownloadOptions& request) {
    UrlDownloadFailure failure;
    failure.address = address;
    const int32_t result = [&]() -> int32_t {
        if (address.empty() || path.empty()) return kUrlDownloadInvalidArgument;
        CurlEasy easy = NewCurlEasy();
        if (!easy) return kUrlDownloadNoMemory;

        const std::string workPath = path + ".~dl";
        Transfer transfer;
        transfer.callback = callback;
        transfer.stall = StallWatch(request.stallTime);
        const size_t slash = workPath.rfind('/');
        transfer.folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : workPath.substr(0, slash));
        transfer.file = OpenFile(workPath.c_str(), "wb");
        if (!transfer.file) {
            failure.fileError = errno;
            return NoRoom(errno) ? kUrlDownloadDiskFull : kUrlDownloadAccessDenied;
        }
        setvbuf(transfer.file.get(), nullptr, _IOFBF, kFileBufferBytes);
        transfer.handle = easy.get();

        const std::string transferAddress = EscapeForTransfer(address);
        int32_t outcome = kUrlDownloadBadAddress;
        if (SetOptions(easy.get(), transferAddress, transfer) == CURLE_OK)
            outcome = Perform(easy.get(), transfer, failure);
        easy.reset();

        // Closed here, not by its owner: a failed close loses bytes, and the download with them.
        if (fclose(transfer.file.release()) != 0 && outcome == kUrlDownloadOk)
            outcome = FileFault(errno, failure);
        if (outcome == kUrlDownloadOk && rename(workPath.c_str(), path.c_str()) != 0)
            outcome = FileFault(errno, failure);
        if (outcome != kUrlDownloadOk) remove(workPath.c_str());
        return outcome;
    }();
    if (result != kUrlDownloadOk && callback) {
        failure.result = result;
        callback->OnFailure(failure);
    }
    return result;
}

}  // namespace platform
