#pragma once
// Package resolution and integrity, shared by the downloaders.
//
// The configured download address answers with HTTP redirects; the final address is the
// package's, its second-to-last "/" segment is the package MD5 (32 lowercase hex digits) and
// its final answer's Content-Length is the package size. After a transfer, the integrity rule
// compares the file's MD5 with that reference.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "download/event_codes.h"
#include "platform/curl_easy.h"

// The tag both curl downloaders put on DL_CODE_SUCCESS, DL_CODE_RETRY and DL_CODE_FAIL.
constexpr const wchar_t* kLibCurlTag = L"LibCurl";

// The narrow form of a download address handed to libcurl: UTF-8, except that an address
// beginning with "file:///" is converted in the ANSI code page (the locale's codeset).
std::string NarrowDownloadAddress(const std::wstring& address);

// What the multi-part resolver learns about the package.
struct ResolvedPackage {
    std::string realUrl;             // CURLINFO_EFFECTIVE_URL of the final answer; empty: not resolved
    std::string referenceMd5;        // Utils::Md5FromUrl(realUrl); valid only when 32 characters long
    int32_t length = 0;              // Content-Length of the final answer, 0 when not stored
    bool lengthStored = false;       // the final status was 200..399 and the length was stored
    std::string certificateFailure;  // the server's certificate was refused: which host, why
};

// The multi-part resolver's request: HEAD on the narrow address with redirects followed,
// "Connection: keep-alive", the server's certificate and host name verified, connect time-out 60 s. Fills
// `out` (cleared first) and returns true exactly when the real address is not empty and the length is greater
// than 255. False at once when libcurl is not ready (Config().CurlReady).
//
// The package length is a signed 32-bit number: a Content-Length of 2 GiB or more cannot be
// represented, is stored as INT32_MIN (lengthStored stays true) and fails resolution.
//
// The request follows the stall rule (no byte for stallTime fails it) and ends early, failing,
// once `stop` (when given) answers true.
//
// Logs nothing: the caller logs "Download File real url %s" (realUrl not empty) and
// "Download File Length %lld" (lengthStored) under its own name.
bool ResolveRealDownloadUrl(const std::string& narrowAddress, ResolvedPackage& out,
                            std::chrono::milliseconds stallTime = platform::kTransferStallTime,
                            const std::function<bool()>& stop = {});

// The texts a downloader sends with DL_CODE_REASON from the integrity rule.
struct IntegrityTexts {
    const wchar_t* missingReference;
    const wchar_t* mismatch;
};
constexpr IntegrityTexts kCurlIntegrityTexts{L"curl获取url-md5失败", L"curl文件md5校验失败"};
constexpr IntegrityTexts kMtCurlIntegrityTexts{L"mtcurl获取url-md5失败", L"mtcurl文件md5校验失败"};
constexpr IntegrityTexts kWinIntegrityTexts{L"win获取url-md5失败", L"win文件md5校验失败"};

enum class IntegrityResult {
    Accepted,  // send DL_CODE_SUCCESS (0.0, "LibCurl")
    Mismatch,  // DL_CODE_REASON (mismatch text) was sent: clean up, then SendRetryOrFail
};

// The integrity rule, applied after a successful transfer with the package at the destination:
// - reference not 32 characters: sends DL_CODE_REASON (0.0, missing-reference text); Accepted;
// - the file's MD5 cannot be computed: Accepted without comparing;
// - byte-for-byte equal (case matters): Accepted;
// - different: sends DL_CODE_REASON (0.0, mismatch text); Mismatch.
// Sends nothing else; the destination path is converted to the ANSI code page.
IntegrityResult CheckPackageIntegrity(const std::string& referenceMd5, const std::wstring& destinationPath,
                                      const IntegrityTexts& texts, const DownloadCallback& callback);
// The same rule with the package's MD5 computed while it was written (streamedMd5). When that
// digest could not be computed (empty), the file at the destination is read for it instead, so a
// failed digest never lets a package pass unchecked.
IntegrityResult CheckPackageIntegrity(const std::string& referenceMd5, const std::string& streamedMd5,
                                      const std::wstring& destinationPath, const IntegrityTexts& texts,
                                      const DownloadCallback& callback);

// After a mismatch: when retryUsed is clear, sets it and sends DL_CODE_RETRY (0.0, "LibCurl")
// and returns true; otherwise sends DL_CODE_FAIL (0.0, "LibCurl") and returns false.
bool SendRetryOrFail(bool& retryUsed, const DownloadCallback& callback);
