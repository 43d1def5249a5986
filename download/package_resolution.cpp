#include "download/package_resolution.h"

#include <curl/curl.h>

#include <climits>

#include "config/installer_config.h"
#include "platform/curl_easy.h"
#include "utils/md5.h"
#include "utils/text.h"

namespace {

// Accepts and drops every byte: HEAD answers carry no body worth keeping.
size_t DropBytes(char*, size_t size, size_t count, void*) {
    return size * count;
}

// The length as the multi-part downloader's signed 32-bit field holds it. Values that do not
// fit (2 GiB or more) become INT32_MIN, which fails resolution, instead of an
// undefined conversion.
int32_t ToInt32Length(curl_off_t length) {
    if (length > INT32_MAX || length < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(length);
}

}  // namespace

std::string NarrowDownloadAddress(const std::wstring& address) {
    if (Utils::StartsWith(address, std::wstring(L"file:///")))
        return Utils::ToNarrow(address, Utils::kCodePageAnsi);
    return Utils::ToNarrow(address, Utils::kCodePageUtf8);
}

namespace {

// What the resolution request's progress calls check: the stall rule and the caller's stop.
struct ResolveWatch {
    CURL* handle;
    platform::StallWatch stall;
    const std::function<bool()>& stop;
};

int StopResolving(void* data, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    auto* watch = static_cast<ResolveWatch*>(data);
    if (watch->stop && watch->stop()) return 1;
    return watch->stall.Stalled(platform::ReceivedBytes(watch->handle, now)) ? 1 : 0;
}

}  // namespace

bool ResolveRealDownloadUrl(const std::string& narrowAddress, ResolvedPackage& out,
                            std::chrono::milliseconds stallTime, const std::function<bool()>& stop) {
    out = ResolvedPackage{};
    if (!Config().CurlReady) return false;

    const platform::CurlEasy easy = platform::NewCurlEasy();
    if (!easy) return false;
    platform::CurlHeaderList headers;
    if (!platform::AppendHeader(headers, "Connection: keep-alive")) return false;
    CURL* const handle = easy.get();
    int refused = 0;
    refused |= curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    refused |= curl_easy_setopt(handle, CURLOPT_URL, narrowAddress.c_str());
    refused |= curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    refused |= curl_easy_setopt(handle, CURLOPT_MAXREDIRS, platform::kMaxRedirects);
    refused |= curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    refused |= platform::RequireVerifiedPeer(handle, narrowAddress);
    refused |= curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DropBytes);
    refused |= curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 60L);
    // The worker threads of the downloaders must not be interrupted by SIGALRM from libcurl's
    // resolver time-outs.
    refused |= curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    ResolveWatch watch{handle, platform::StallWatch(stallTime), stop};
    refused |= curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    refused |= curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, StopResolving);
    refused |= curl_easy_setopt(handle, CURLOPT_XFERINFODATA, static_cast<void*>(&watch));
    if (refused != 0) return false;
    const CURLcode performed = curl_easy_perform(handle);
    if (performed != CURLE_OK) {
        out.certificateFailure = platform::CertificateFailureText(handle, performed);
        return false;
    }

    char* effective = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective &&
        *effective) {
        out.realUrl = effective;
        out.referenceMd5 = Utils::Md5FromUrl(out.realUrl);
    }
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
        long status = 0;
        if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200 &&
            status <= 399) {
            out.length = ToInt32Length(length);
            out.lengthStored = true;
        }
    }
    return !out.realUrl.empty() && out.length > 255;
}

IntegrityResult CheckPackageIntegrity(const std::string& referenceMd5, const std::wstring& destinationPath,
                                      const IntegrityTexts& texts, const DownloadCallback& callback) {
    return CheckPackageIntegrity(referenceMd5, std::string(), destinationPath, texts, callback);
}

IntegrityResult CheckPackageIntegrity(const std::string& referenceMd5, const std::string& streamedMd5,
                                      const std::wstring& destinationPath, const IntegrityTexts& texts,
                                      const DownloadCallback& callback) {
    if (referenceMd5.size() != 32) {
        callback(DL_CODE_REASON, 0.0, texts.missingReference);
        return IntegrityResult::Accepted;
    }
    const std::string fileMd5 = streamedMd5.size() == 32
                                    ? streamedMd5
                                    : Utils::FileMd5(Utils::ToNarrow(destinationPath, Utils::kCodePageAnsi));
    if (fileMd5.size() != 32) return IntegrityResult::Accepted;
    if (fileMd5 == referenceMd5) return IntegrityResult::Accepted;
    callback(DL_CODE_REASON, 0.0, texts.mismatch);
    return IntegrityResult::Mismatch;
}

bool SendRetryOrFail(bool& retryUsed, const DownloadCallback& callback) {
    if (!retryUsed) {
        retryUsed = true;
        callback(DL_CODE_RETRY, 0.0, kLibCurlTag);
        return true;
    }
    callback(DL_CODE_FAIL, 0.0, kLibCurlTag);
    return false;
}
