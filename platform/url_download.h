#pragma once
// The system URL download service: one plain GET of an address into a file, with progress
// reported to a bind callback. Results are HRESULT-like: 0 on success, a negative number on
// failure (the numbers below, which travel as event values).
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/curl_easy.h"

namespace platform {

constexpr int32_t kUrlDownloadOk = 0;
constexpr int32_t kUrlDownloadAborted = static_cast<int32_t>(0x80004004u);       // the callback stopped it
constexpr int32_t kUrlDownloadNoMemory = static_cast<int32_t>(0x8007000Eu);      // no transfer handle
constexpr int32_t kUrlDownloadAccessDenied = static_cast<int32_t>(0x80070005u);  // the file cannot be created
constexpr int32_t kUrlDownloadWriteFault = static_cast<int32_t>(0x8003001Du);    // writing or renaming failed
constexpr int32_t kUrlDownloadInvalidArgument = static_cast<int32_t>(0x80070057u);  // empty address or path
constexpr int32_t kUrlDownloadBadAddress =
    static_cast<int32_t>(0x800C0002u);  // malformed or unsupported address
constexpr int32_t kUrlDownloadNoServer = static_cast<int32_t>(0x800C0005u);  // host not found, 404, 410
constexpr int32_t kUrlDownloadCannotConnect =
    static_cast<int32_t>(0x800C0004u);                                      // connection refused or timed out
constexpr int32_t kUrlDownloadFailure = static_cast<int32_t>(0x800C0008u);  // any other transfer failure
constexpr int32_t kUrlDownloadBadCertificate =
    static_cast<int32_t>(0x800C0019u);  // the server's certificate or host name failed the check
constexpr int32_t kUrlDownloadStalled =
    static_cast<int32_t>(0x800C000Bu);  // no byte arrived for the stall time
constexpr int32_t kUrlDownloadDiskFull = static_cast<int32_t>(
    0x80070070u);  // no room: a write refused for space, or the announced size does not fit

// What the service knows about a failed download, for a caller that puts it into words.
struct UrlDownloadFailure {
    int32_t result = 0;          // the download's result
    std::string address;         // the address the transfer was last at (after redirects)
    long httpStatus = 0;         // the last answer's status when it was 400 or above, else 0
    int fileError = 0;           // errno of the failed file operation (create, write, close, rename)
    std::string certificate;     // a refused certificate: "certificate of HOST refused: WHY"
    int64_t roomNeeded = 0;      // kUrlDownloadDiskFull before the body: bytes the file would need
    uint64_t roomAvailable = 0;  // ... and bytes free for this user in its folder
    std::string detail;          // libcurl's text for its result (empty on success)
};

// What the service tells its caller while it runs.
class UrlDownloadCallback {
public:
    virtual ~UrlDownloadCallback() = default;
    // Bytes of the file written so far and its size (0 while unknown). Both count the file's own
    // bytes: a redirect's body is not counted, and the size is the answer's Content-Length only
    // when the body is not content-encoded (decoded bytes are written). Called on the downloading
    // thread: whenever the written count grows by at least a thousandth of the size (or by 1 MiB
    // when the size is unknown), once at the end, and at least about once a second while the
    // transfer waits, so a caller can stop a stalled transfer. A negative result stops the
    // download, which then returns kUrlDownloadAborted.
    virtual int32_t OnProgress(uint64_t progress, uint64_t maximum) = 0;
    // The address the body came from, after redirects; called once, before a successful
    // download returns.
    virtual void OnFinalAddress(const std::string& address) { (void)address; }
    // Why the download failed; called once before a failed download returns.
    virtual void OnFailure(const UrlDownloadFailure& failure) { (void)failure; }
};

struct UrlDownloadOptions {
    // No byte for this long fails the download with kUrlDownloadStalled.
    std::chrono::milliseconds stallTime = kTransferStallTime;
};

// Downloads the address (any scheme libcurl knows; "file:///" included) into the file at path.
// The body is written to "<path>.~dl" beside it and renamed over the path only when the whole
// transfer succeeded, so a failed download never leaves a partial file at the path. HTTP
// statuses of 400 and above fail, and so does a body shorter than its Content-Length. The
// request asks for the file itself ("Accept-Encoding: identity"); a body a server encodes anyway
// is decoded, so the file holds the resource's own bytes. An announced size that the file
// system has no room for fails with kUrlDownloadDiskFull before a byte is written. Connect
// time-out 60 s; the stall rule of curl_easy.h applies. The callback may be null. Blocking.
int32_t DownloadUrlToFile(const std::string& address, const std::string& path, UrlDownloadCallback* callback,
                          const UrlDownloadOptions& options = {});

}  // namespace platform
