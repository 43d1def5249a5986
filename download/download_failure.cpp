/*
 * Builds DownloadFailure values, each a kind plus an English text, for the ways a download can
 * fail, and hands them to a callback. DescribeTransferFailure chooses one reason for a libcurl
 * result in a fixed order: the stall rule, a refused certificate, an HTTP status, a write errno,
 * then libcurl's own message with the address. CheckRoomFor compares the bytes still to write with
 * the free space of the destination's folder. SendFailureReason logs the chosen failure and
 * delivers it as DL_CODE_FAIL_REASON, with the kind as the value.
 */
#include "download/download_failure.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/curl_easy.h"
#include "platform/system_info.h"
#include "utils/log.h"
#include "utils/text.h"

namespace {

DownloadFailure Make(DownloadFailureKind kind, std::string text) {
    return DownloadFailure{kind, std::move(text)};
}

// "512.0 MiB", "4.01 GiB": enough to compare a need with what is free.
std::string Size(uint64_t bytes) {
    // Example: 536870912 bytes give mib 512.0 and "512.0 MiB"; 1610612736 bytes give mib 1536,
    // which is at least 1024, so "1.50 GiB".
    char text[64];
    const double mib = static_cast<double>(bytes) / 1048576.0;
    if (mib < 1024.0) {
        snprintf(text, sizeof text, "%.1f MiB", mib);
    } else {
        snprintf(text, sizeof text, "%.2f GiB", mib / 1024.0);
    }
    return text;
}

std::string FolderOf(const std::string& path) {
    // Only '/' counts as a separator: "/tmp/a/pkg" gives "/tmp/a", "/pkg" gives "/", and a bare
    // "pkg" gives ".".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The address the transfer was last at (after redirects), else the one it was asked for.
std::string LastAddress(void* handle, const std::string& address) {
    char* effective = nullptr;
    // A null handle, a failed query or an empty effective URL all fall back to the address the
    // caller passed.
    if (handle && curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective &&
        *effective)
        return effective;
    return address;
}

}  // namespace

DownloadFailure HttpStatusFailure(long status, const std::string& address) {
    return Make(DownloadFailureKind::kHttpStatus, "HTTP " + std::to_string(status) + " from " + address);
}

DownloadFailure NoDigestFailure(const std::string& address) {
    return Make(DownloadFailureKind::kNoDigest, "no package MD5 in the address " + address);
}

DownloadFailure DigestUnreadableFailure(const std::string& path) {
    return Make(DownloadFailureKind::kDigestUnreadable, "the MD5 of " + path + " cannot be computed");
}

DownloadFailure Md5MismatchFailure(const std::string& address, const std::string& actual) {
    return Make(DownloadFailureKind::kMd5Mismatch, "MD5 mismatch: " + address + " sent a file whose MD5 is " +
                                                       (actual.empty() ? std::string("unknown") : actual));
}

DownloadFailure WriteFailure(int error, const std::string& path) {
    const std::string message = strerror(error);
    // Quota and file-size limits are reported as a full disk, like ENOSPC, and their text omits
    // the path; any other errno names the path.
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
        return Make(DownloadFailureKind::kDiskFull, "disk full (" + message + ")");
    return Make(DownloadFailureKind::kFileError, "cannot write " + path + " (" + message + ")");
}

DownloadFailure NoRoomFailure(int64_t needed, uint64_t available, const std::string& folder) {
    return Make(DownloadFailureKind::kDiskFull, "disk full (" + Size(static_cast<uint64_t>(needed)) +
                                                    " more needed, " + Size(available) + " free in " +
                                                    folder + ")");
}

DownloadFailure StallFailure(std::chrono::milliseconds quiet, const std::string& address) {
    char text[32];
    // Whole seconds print without decimals: 30000 ms gives "30 s", while 2500 ms gives "2.5 s".
    if (quiet.count() % 1000 == 0) {
        snprintf(text, sizeof text, "%lld s", static_cast<long long>(quiet.count() / 1000));
    } else {
        snprintf(text, sizeof text, "%.1f s", static_cast<double>(quiet.count()) / 1000.0);
    }
    return Make(DownloadFailureKind::kStalled, std::string("no byte for ") + text + " from " + address);
}

DownloadFailure DescribeTransferFailure(int curlResult, void* handle, const std::string& address,
                                        const platform::StallWatch& stall, int writeError,
                                        const std::string& path) {
    const std::string where = LastAddress(handle, address);
    // The stall rule is tested first because it ends a request as an abort or a timeout; a fired
    // watch with any other result falls through to the later reasons.
    if (stall.Fired() && (curlResult == CURLE_ABORTED_BY_CALLBACK || curlResult == CURLE_OPERATION_TIMEDOUT))
        return StallFailure(stall.Limit(), where);
    const std::string certificate = handle ? platform::CertificateFailureText(handle, curlResult) : "";
    if (!certificate.empty()) return Make(DownloadFailureKind::kCertificate, certificate);
    if (curlResult == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        // Without a handle the status stays 0, so the text reads "HTTP 0".
        if (handle) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        return HttpStatusFailure(status, where);
    }
    if (writeError != 0) return WriteFailure(writeError, path);
    return Make(DownloadFailureKind::kNetwork,
                std::string(curl_easy_strerror(static_cast<CURLcode>(curlResult))) + " (" + where + ")");
}

DownloadFailure CheckRoomFor(const std::string& narrowDestination, int64_t bytesToWrite) {
    // A non-positive count means nothing is left to write, so no space query is made and the
    // result is empty.
    if (bytesToWrite <= 0) return {};
    const std::string folder = FolderOf(narrowDestination);
    platform::DiskSpace space;
    long errorCode = 0;
    // When the free space cannot be queried, the result is also empty and the transfer goes ahead.
    if (!platform::QueryDiskSpace(folder, space, errorCode)) return {};
    if (space.freeBytesAvailable >= static_cast<uint64_t>(bytesToWrite)) return {};
    return NoRoomFailure(bytesToWrite, space.freeBytesAvailable, folder);
}

void SendFailureReason(const DownloadFailure& failure, const std::string& fallback,
                       const DownloadCallback& callback) {
    // An empty failure becomes kUnknown carrying the fallback text, so a reason event is always
    // sent, even when that text is empty.
    const DownloadFailure sent = failure.Empty() ? Make(DownloadFailureKind::kUnknown, fallback) : failure;
    UTILS_LOG("download failed: %s\r\n", sent.text.c_str());
    callback(DL_CODE_FAIL_REASON, static_cast<double>(sent.kind),
             Utils::ToWide(sent.text, Utils::kCodePageUtf8));
}
