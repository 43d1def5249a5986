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

#include "download/download_failure.h"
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
    int64_t length = 0;              // Content-Length of the final answer, 0 when not stored
    bool lengthStored = false;       // the final status was 200..399 and the length was stored
    std::string certificateFailure;  // the server's certificate was refused: which host, why
    DownloadFailure failure;         // why resolution failed, in words; empty when it succeeded
};

// The multi-part resolver's request: HEAD on the narrow address with redirects followed,
// "Connection: keep-alive", the server's certificate and host name verified, connect time-out 60 s. Fills
// `out` (cleared first) and returns true exactly when the real address is not empty and the length is greater
// than 255. False at once when libcurl is not ready (Config().CurlReady).
//
// The package length is a 64-bit number: packages of any size resolve.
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
    Accepted,    // send DL_CODE_SUCCESS (0.0, "LibCurl")
    Mismatch,    // DL_CODE_REASON (mismatch text) was sent: clean up, then SendRetryOrFail
    Unverified,  // nothing to check the file against: delete it and fail the download for good
};

// DL_CODE_FAIL value of every downloader for a package that could not be verified: its final
// address carries no MD5 (or its MD5 could not be computed) and no publisher key is configured.
constexpr int32_t kPackageUnverified = -999;

// A package MD5 as an address carries it: exactly 32 hexadecimal digits.
bool IsPackageDigest(const std::string& referenceMd5);
// A publisher key is configured (Config().PackagePublicKey): its signature check then suffices
// for a package whose address carries no MD5.
bool PublisherKeyConfigured();
// Whether a package from this final address could be verified at all: its address carries an
// MD5, or a publisher key is configured. Downloaders ask this once the address is resolved and
// transfer nothing when the answer is no (a sign-in gateway's page is never fetched as the package).
bool PackageVerifiable(const std::string& finalAddress);

// The integrity rule, applied after a successful transfer with the package at the destination;
// the reference MD5 is the one the final address carries (Utils::Md5FromUrl):
// - reference not 32 hexadecimal digits: sends DL_CODE_REASON (0.0, missing-reference text);
//   Accepted when a publisher key is configured (its signature must then verify), else
//   Unverified (`failure`: the address without an MD5);
// - the file's MD5 cannot be computed: Accepted with a publisher key, else Unverified;
// - byte-for-byte equal (case matters: an upper-case reference never matches): Accepted;
// - different: sends DL_CODE_REASON (0.0, mismatch text); Mismatch (`failure`: what came).
// `streamedMd5` is the package's MD5 computed while it was written; when empty, the file at the
// destination is read for it instead. Sends nothing else; the destination path is converted to
// the ANSI code page.
IntegrityResult CheckPackageIntegrity(const std::string& finalAddress, const std::string& streamedMd5,
                                      const std::wstring& destinationPath, const IntegrityTexts& texts,
                                      const DownloadCallback& callback, DownloadFailure& failure);

// The integrity rule, then (when it accepted) the publisher's signature rule
// (CheckPublisherSignature): what every downloader applies to a transferred package.
IntegrityResult VerifyPackage(const std::string& finalAddress, const std::string& streamedMd5,
                              const std::wstring& destinationPath, const IntegrityTexts& texts,
                              const DownloadCallback& callback, DownloadFailure& failure,
                              const std::function<bool()>& stop = {});

// After a mismatch: when retryUsed is clear, sets it and sends DL_CODE_RETRY (0.0, "LibCurl")
// and returns true; otherwise sends DL_CODE_FAIL_REASON (`failure`) and DL_CODE_FAIL
// (0.0, "LibCurl") and returns false.
bool SendRetryOrFail(bool& retryUsed, const DownloadCallback& callback, const DownloadFailure& failure);
