#pragma once
// One byte range of a package fetched by the multi-part downloader, and its part file
// "<destination>_<index>". The set-up worker builds it, the range's own worker transfers it, the
// monitor follows and joins its file; the downloader frees it once the attempt has ended.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "download/download_failure.h"
#include "platform/curl_easy.h"

class CMTCurlDownloader;

// Where a range stands; one of them is written by the range's worker, read once it has ended.
enum class RangeState {
    kToTransfer,  // bytes of the range are still missing (a worker that could not run keeps it)
    kComplete,    // the part file holds the whole range
    kCannotOpen,  // the part file could not be opened: nothing is transferred
    kFailed,      // the last attempt ended with `result` (a libcurl result)
};

// The code a range's state is reported with (DL_CODE_RETRY / DL_CODE_FAIL value): 0 for a
// complete range, else these or the failed attempt's libcurl result.
constexpr int32_t kRangeNotTransferred = -1;
constexpr int32_t kRangeCannotOpen = -2;

struct RangePart {
    platform::OwnedFile file;   // the part file opened "ab+"; empty when no transfer is needed or closed
    size_t index = 0;           // 0 feeds the digest as it writes; 1 is followed by the monitor
    int64_t firstOffset = 0;    // absolute offset of the range's first byte
    int64_t nextOffset = 0;     // absolute offset of the next byte to request and write
    int64_t lastOffset = 0;     // absolute offset of the range's last byte (inclusive)
    platform::CurlEasy handle;  // created at set-up, reset after every attempt
    std::string address;        // the real address
    std::string partPath;       // "<narrow destination>_<index>"
    RangeState state = RangeState::kToTransfer;
    int result = 0;                    // kFailed: the last attempt's libcurl result
    std::string certificateFailure;    // the last attempt's refused certificate (host, why); empty if none
    DownloadFailure failure;           // why the last attempt failed, in words; empty if it did not
    std::atomic<int64_t> received{0};  // bytes of this range on disk (read by the other part's progress)
    // Per transfer: absolute package offset of the next body byte (-1 until the first body byte
    // shows whether the server honoured the range), and whether writing the file failed.
    int64_t bodyOffset = -1;
    bool writeFailed = false;
    int writeError = 0;  // errno of the refused write
    // The validator of the answer whose bytes the part file holds, sent as If-Range when the part
    // resumes (each part keeps its own: after the server's file changed, the other part's bytes
    // are still the old file's until its own conditional request finds out); empty: none known.
    std::string validator;
    std::string ifRange;               // the validator this transfer sent as If-Range; empty: none sent
    platform::CurlHeaderList headers;  // this transfer's request headers
    CMTCurlDownloader* downloader = nullptr;  // whose progress the transfer reports
    platform::StallWatch stall;               // the stall rule of this part's transfer
    std::thread worker;                       // the part worker; joined by the monitor or set-up
    std::atomic<bool> running{false};         // the part worker has not ended yet
    std::atomic<int> emptied{0};              // times the part file was emptied to start again

    int64_t Size() const { return lastOffset - firstOffset + 1; }
    int64_t Written() const { return nextOffset - firstOffset; }
    bool Complete() const { return state == RangeState::kComplete; }
    // The code the range's state is reported with.
    int32_t Code() const {
        switch (state) {
            case RangeState::kComplete:
                return 0;
            case RangeState::kToTransfer:
                return kRangeNotTransferred;
            case RangeState::kCannotOpen:
                return kRangeCannotOpen;
            case RangeState::kFailed:
                break;
        }
        return result;
    }
    void Join() {
        if (worker.joinable()) worker.join();
    }

    // Sets this transfer's request on the handle, all but its callbacks: the real address and
    // the bytes from nextOffset to lastOffset, made conditional with If-Range on `validator`
    // when the part resumes (ifRange then names it). The OR of the setopt results.
    int SetRequest();
    // The transfer's libcurl result as the range sees it: a transfer ended here because the
    // range was full is a success, an answer that ended before it a partial file, a transfer the
    // stall rule ended a time-out.
    int SettleResult(int performed) const;
    // Empties the part file (emptied counts it) so that the range is written again from its
    // first byte.
    void Empty();
};

// The ranges of a package, in order.
using RangeParts = std::vector<std::unique_ptr<RangePart>>;
