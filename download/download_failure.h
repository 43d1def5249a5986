#pragma once
// Why a download failed, in words a user or an administrator can act on. Every downloader keeps
// the failure of its last attempt and, when it gives up, sends it as one DL_CODE_FAIL_REASON
// (value: the kind's number, text: the words) immediately before its DL_CODE_FAIL, and logs it.
// A face that ends on DL_CODE_FAIL shows the text of the DL_CODE_FAIL_REASON just before it.
//
// The texts name what failed and where: "HTTP 404 from http://host/pkg/...", "MD5 mismatch: ...",
// "package signature refused: ...", "disk full (No space left on device)", "certificate of HOST
// refused: WHY", "no byte for 30 s from ADDRESS", "no package MD5 in the address ADDRESS".
#include <chrono>
#include <cstdint>
#include <string>

#include "download/event_codes.h"

namespace platform {
class StallWatch;
}

// The kinds of failure; the numbers travel as the DL_CODE_FAIL_REASON value and never change.
enum class DownloadFailureKind : int32_t {
    kUnknown = 0,           // nothing more is known than the downloader's result
    kHttpStatus = 1,        // a server answered with a status of 400 or above
    kNoDigest = 2,          // the final address carries no package MD5 and no publisher key is set
    kDigestUnreadable = 3,  // the downloaded file's MD5 could not be computed
    kMd5Mismatch = 4,       // the file is not the package its address names
    kSignature = 5,         // the publisher's signature is missing or does not verify
    kDiskFull = 6,          // no room for the package (a write refused, or too little free space)
    kFileError = 7,         // the package's file could not be created or written for another reason
    kCertificate = 8,       // an https server's certificate was refused
    kStalled = 9,           // no byte arrived for the stall time
    kNetwork = 10,          // the connection failed, broke off, or the transfer failed otherwise
    kSizeRefused = 11,      // the server states no size for the package, or a size too small
};

struct DownloadFailure {
    DownloadFailureKind kind = DownloadFailureKind::kUnknown;
    std::string text;  // UTF-8, one line; empty: no failure recorded
    bool Empty() const { return text.empty(); }
};

// "HTTP <status> from <address>".
DownloadFailure HttpStatusFailure(long status, const std::string& address);
// "no package MD5 in the address <address>".
DownloadFailure NoDigestFailure(const std::string& address);
// "the MD5 of <path> cannot be computed".
DownloadFailure DigestUnreadableFailure(const std::string& path);
// "MD5 mismatch: <address> sent a file whose MD5 is <actual>" (<actual> is "unknown" when empty).
DownloadFailure Md5MismatchFailure(const std::string& address, const std::string& actual);
// A write refused with the error number: ENOSPC, EDQUOT and EFBIG are "disk full (<message>)",
// anything else "cannot write <path> (<message>)".
DownloadFailure WriteFailure(int error, const std::string& path);
// "disk full (<needed> more needed, <available> free in <folder>)", sizes in MiB or GiB.
DownloadFailure NoRoomFailure(int64_t needed, uint64_t available, const std::string& folder);
// "no byte for <quiet> from <address>" (whole seconds as "30 s", else one decimal: "0.3 s").
DownloadFailure StallFailure(std::chrono::milliseconds quiet, const std::string& address);

// A failed libcurl transfer on `handle` (before the handle is reset) in words: the stall rule
// (`stall` fired), a refused certificate, an HTTP status (with the address the handle was last
// at), a refused write (`writeError`: the errno of the failed write, 0 when none was seen), or
// libcurl's own text followed by the address.
DownloadFailure DescribeTransferFailure(int curlResult, void* handle, const std::string& address,
                                        const platform::StallWatch& stall, int writeError,
                                        const std::string& path);

// The space a download still needs at `narrowDestination` against what its file system has free
// for this user: the failure when `bytesToWrite` does not fit, else an empty one. A file system
// whose free space cannot be read passes.
DownloadFailure CheckRoomFor(const std::string& narrowDestination, int64_t bytesToWrite);

// Logs the failure and sends DL_CODE_FAIL_REASON (kind, text); an empty failure is sent as
// kUnknown with `fallback`.
void SendFailureReason(const DownloadFailure& failure, const std::string& fallback,
                       const DownloadCallback& callback);
