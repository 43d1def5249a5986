/*
 * Resolves a download address to the package's final address and size with one HEAD request, then
 * judges a transferred package. ResolveRealDownloadUrl fills a ResolvedPackage. VerifyPackage
 * first applies CheckPackageIntegrity, which compares the MD5 carried by the final address with
 * the streamed or recomputed digest. Only a package that rule accepts goes on to
 * CheckPublisherSignature. SendRetryOrFail turns a rejected package into either the single retry
 * or the final failure, through a retryUsed flag the caller owns.
 */
#include "download/package_resolution.h"

#include <curl/curl.h>

#include <cctype>

#include "config/installer_config.h"
#include "download/package_signature.h"
#include "platform/curl_easy.h"
#include "utils/md5.h"
#include "utils/text.h"

namespace {

// Accepts and drops every byte: HEAD answers carry no body worth keeping.
size_t DropBytes(char*, size_t size, size_t count, void*) {
    // Returning the full count tells libcurl every byte was taken. Any other value would end the
    // request with a write error.
    return size * count;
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
    // Held by reference: the watch lives only on ResolveRealDownloadUrl's stack, inside the
    // lifetime of the caller's stop function.
    const std::function<bool()>& stop;
};

// libcurl's transfer-info callback, where a non-zero return aborts the request. The caller's stop
// is asked first and an empty one is skipped. Otherwise the stall rule judges the byte count from
// platform::ReceivedBytes.
int StopResolving(void* data, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    auto* watch = static_cast<ResolveWatch*>(data);
    if (watch->stop && watch->stop()) return 1;
    return watch->stall.Stalled(platform::ReceivedBytes(watch->handle, now)) ? 1 : 0;
}

}  // namespace

bool ResolveRealDownloadUrl(const std::string& narrowAddress, ResolvedPackage& out,
                            std::chrono::milliseconds stallTime, const std::function<bool()>& stop) {
    // Cleared first, so a failed call never leaves an earlier resolution's address or length
    // behind.
    out = ResolvedPackage{};
    if (!Config().CurlReady) return false;

    const platform::CurlEasy easy = platform::NewCurlEasy();
    if (!easy) return false;
    platform::CurlHeaderList headers;
    if (!platform::AppendHeader(headers, "Connection: keep-alive")) return false;
    CURL* const handle = easy.get();
    // Each setopt result is OR-ed in. Any non-zero CURLcode means some option was refused, and the
    // request is abandoned before it is sent.
    int refused = 0;
    refused |= curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    refused |= curl_easy_setopt(handle, CURLOPT_URL, narrowAddress.c_str());
    refused |= curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    refused |= curl_easy_setopt(handle, CURLOPT_MAXREDIRS, platform::kMaxRedirects);
    // CURLOPT_NOBODY makes this a HEAD request: only the final answer's headers are wanted.
    refused |= curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    refused |= platform::RequireVerifiedPeer(handle, narrowAddress);
    refused |= curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DropBytes);
    refused |= curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 60L);
    // The worker threads of the downloaders must not be interrupted by SIGALRM from libcurl's
    // resolver time-outs.
    refused |= curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // The watch must outlive curl_easy_perform, since libcurl keeps only its address.
    ResolveWatch watch{handle, platform::StallWatch(stallTime), stop};
    refused |= curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    refused |= curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, StopResolving);
    refused |= curl_easy_setopt(handle, CURLOPT_XFERINFODATA, static_cast<void*>(&watch));
    if (refused != 0) return false;
    const CURLcode performed = curl_easy_perform(handle);
    if (performed != CURLE_OK) {
        out.certificateFailure = platform::CertificateFailureText(handle, performed);
        out.failure = DescribeTransferFailure(performed, handle, narrowAddress, watch.stall, 0, "");
        return false;
    }

    // The effective URL is the address after all redirects, and the reference MD5 is read from it.
    // A missing or empty one leaves realUrl empty, which makes the call return false.
    char* effective = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective &&
        *effective) {
        out.realUrl = effective;
        out.referenceMd5 = Utils::Md5FromUrl(out.realUrl);
    }
    curl_off_t length = -1;
    long status = 0;
    // The length is kept only when the final status is 200 to 399, so an error page's
    // Content-Length is never taken as the package size. libcurl reports -1 when the answer
    // carried no length.
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
        if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200 &&
            status <= 399) {
            out.length = length;
            out.lengthStored = true;
        }
    }
    const std::string where = out.realUrl.empty() ? narrowAddress : out.realUrl;
    // A 404 keeps length 0 and reports the status. A 200 with Content-Length 100 reports only 100
    // bytes. A 200 without a length stores -1 and reports that no size came.
    if (status >= 400) {
        out.failure = HttpStatusFailure(status, where);
    } else if (out.length <= 255) {
        out.failure = {DownloadFailureKind::kSizeRefused,
                       out.length > 0
                           ? "the package at " + where + " has only " + std::to_string(out.length) + " bytes"
                           : "no package size from " + where};
    }
    // Both conditions must hold: a 300-byte package at a resolved address passes, but a 255-byte
    // one does not.
    return !out.realUrl.empty() && out.length > 255;
}

bool IsPackageDigest(const std::string& referenceMd5) {
    // Upper-case digits pass this test too.
    if (referenceMd5.size() != 32) return false;
    for (const char c : referenceMd5)
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool PublisherKeyConfigured() {
    return !Config().PackagePublicKey.empty();
}

bool PackageVerifiable(const std::string& finalAddress) {
    return IsPackageDigest(Utils::Md5FromUrl(finalAddress)) || PublisherKeyConfigured();
}

IntegrityResult CheckPackageIntegrity(const std::string& finalAddress, const std::string& streamedMd5,
                                      const std::wstring& destinationPath, const IntegrityTexts& texts,
                                      const DownloadCallback& callback, DownloadFailure& failure) {
    // Without a usable reference, the publisher key alone decides. Accepted here only hands the
    // package on to the signature check in VerifyPackage.
    const std::string referenceMd5 = Utils::Md5FromUrl(finalAddress);
    if (!IsPackageDigest(referenceMd5)) {
        callback(DL_CODE_REASON, 0.0, texts.missingReference);
        if (PublisherKeyConfigured()) return IntegrityResult::Accepted;
        failure = NoDigestFailure(finalAddress);
        return IntegrityResult::Unverified;
    }
    const std::string path = Utils::ToNarrow(destinationPath, Utils::kCodePageAnsi);
    // A 32-character streamed digest saves reading the whole package again. Anything else, such as
    // an empty string, falls back to hashing the file at the destination.
    const std::string fileMd5 = streamedMd5.size() == 32 ? streamedMd5 : Utils::FileMd5(path);
    // A result that is not 32 characters long means the file could not be hashed.
    if (fileMd5.size() != 32) {
        if (PublisherKeyConfigured()) return IntegrityResult::Accepted;
        failure = DigestUnreadableFailure(path);
        return IntegrityResult::Unverified;
    }
    if (fileMd5 == referenceMd5) return IntegrityResult::Accepted;
    callback(DL_CODE_REASON, 0.0, texts.mismatch);
    failure = Md5MismatchFailure(finalAddress, fileMd5);
    return IntegrityResult::Mismatch;
}

IntegrityResult VerifyPackage(const std::string& finalAddress, const std::string& streamedMd5,
                              const std::wstring& destinationPath, const IntegrityTexts& texts,
                              const DownloadCallback& callback, DownloadFailure& failure,
                              const std::function<bool()>& stop) {
    const IntegrityResult integrity =
        CheckPackageIntegrity(finalAddress, streamedMd5, destinationPath, texts, callback, failure);
    // Mismatch and Unverified return at once, so no signature is fetched for a package the MD5
    // rule already rejected.
    if (integrity != IntegrityResult::Accepted) return integrity;
    return CheckPublisherSignature(finalAddress, destinationPath, callback, stop, &failure);
}

bool SendRetryOrFail(bool& retryUsed, const DownloadCallback& callback, const DownloadFailure& failure) {
    // The first rejected package spends the one retry. Once the flag is set, the next rejection
    // ends the download.
    if (!retryUsed) {
        retryUsed = true;
        callback(DL_CODE_RETRY, 0.0, kLibCurlTag);
        return true;
    }
    SendFailureReason(failure, "the downloaded file is not the package", callback);
    callback(DL_CODE_FAIL, 0.0, kLibCurlTag);
    return false;
}
