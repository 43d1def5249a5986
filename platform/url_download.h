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

// What the service tells its caller while it runs.
class UrlDownloadCallback {
public:
    virtual ~UrlDownloadCallback() = default;
    // Bytes received so far and the announced size (0 when the server announced none). Called on
    // the downloading thread: whenever the received count grows by at least a thousandth of the
    // size (or by 1 MiB when the size is unknown), once at the end, and at least about once a
    // second while the transfer waits, so a caller can stop a stalled transfer. A negative
    // result stops the download, which then returns kUrlDownloadAborted.
    virtual int32_t OnProgress(uint64_t progress, uint64_t maximum) = 0;
    // The address the body came from, after redirects; called once, before a successful
    // download returns.
    virtual void OnFinalAddress(const std::string& address) { (void)address; }
    // Why the download failed, for failure reports, when there is more to say than the result
    // (a refused certificate: which host, what failed); called before the download returns.
    virtual void OnFailureText(const std::string& text) { (void)text; }
};

struct UrlDownloadOptions {
    // No byte for this long fails the download with kUrlDownloadStalled.
    std::chrono::milliseconds stallTime = kTransferStallTime;
};

// Downloads the address (any scheme libcurl knows; "file:///" included) into the file at path.
// The body is written to "<path>.~dl" beside it and renamed over the path only when the whole
// transfer succeeded, so a failed download never leaves a partial file at the path. HTTP
// statuses of 400 and above fail, and so does a body shorter than its Content-Length. Connect
// time-out 60 s; the stall rule of curl_easy.h applies. The callback may be null. Blocking.
int32_t DownloadUrlToFile(const std::string& address, const std::string& path, UrlDownloadCallback* callback,
                          const UrlDownloadOptions& options = {});

}  // namespace platform
