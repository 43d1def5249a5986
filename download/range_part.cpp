#include "download/range_part.h"

#include <curl/curl.h>
#include <stdio.h>
#include <unistd.h>

#include "download/resume_record.h"

namespace {

constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr long kConnectTimeoutSeconds = 60;

}  // namespace

int RangePart::SetRequest() {
    char range[64];
    snprintf(range, sizeof range, "%lld-%lld", static_cast<long long>(nextOffset),
             static_cast<long long>(lastOffset));
    CURL* const curl = handle.get();
    int options = CURLE_OK;
    options |= curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    options |= curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    options |= curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);
    options |= curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    options |= curl_easy_setopt(curl, CURLOPT_MAXREDIRS, platform::kMaxRedirects);
    options |= curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    options |= curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    options |= curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    options |= platform::RequireVerifiedPeer(curl, address);
    options |= curl_easy_setopt(curl, CURLOPT_RANGE, range);
    options |= curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    // A resumed range is sent only if the server's file is still the one whose bytes the part holds.
    headers.reset();
    ifRange.clear();
    // The package's own bytes: a range of a compressed form of it would not fit the part file.
    platform::AppendHeader(headers, "Accept-Encoding: identity");
    if (nextOffset > firstOffset && !validator.empty() &&
        platform::AppendHeader(headers, IfRangeHeader(validator).c_str()))
        ifRange = validator;
    if (headers) options |= curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    return options;
}

int RangePart::SettleResult(int performed) const {
    if (performed == CURLE_ABORTED_BY_CALLBACK && stall.Fired()) return CURLE_OPERATION_TIMEDOUT;
    const bool whole = nextOffset > lastOffset;
    if (performed == CURLE_WRITE_ERROR && whole && !writeFailed)
        return CURLE_OK;  // the transfer was ended here because the range was full
    if (performed == CURLE_OK && !whole)
        return CURLE_PARTIAL_FILE;  // the answer ended before the range was full
    return performed;
}

void RangePart::Empty() {
    ++emptied;
    fflush(file.get());
    if (ftruncate(fileno(file.get()), 0) != 0) writeFailed = true;
    nextOffset = firstOffset;
    received = 0;
}
