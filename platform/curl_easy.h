#pragma once
// What every libcurl transfer of the installer holds and shares: owning types for easy
// handles, header lists and C stdio files (each released exactly once, on every exit path),
// and the redirect limit. Declared without <curl/curl.h>, so a header that only holds a handle
// does not pull libcurl's declarations into its includers.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct curl_slist;

namespace platform {

// Redirect hops any transfer follows (package requests, byte ranges, the system download);
// libcurl would follow without limit otherwise.
constexpr long kMaxRedirects = 30;

// The stall rule every transfer of the installer follows (resolution requests, the package
// body, byte ranges, the system download): a transfer that has received no byte for this long
// fails its attempt, and the downloader's retry resumes from what is on disk. A transfer that
// still moves, however slowly, is never cut, and the whole transfer has no time limit.
constexpr std::chrono::milliseconds kTransferStallTime{30000};

// Applies the stall rule to one transfer from its progress calls (libcurl makes them about once
// a second even while nothing arrives). One watch per transfer, used on that transfer's thread.
class StallWatch {
public:
    explicit StallWatch(std::chrono::milliseconds limit = kTransferStallTime) : limit_(limit) { Restart(); }

    // A new transfer begins: the quiet time counts from now and Fired() is cleared.
    void Restart();
    // `received` is the transfer's byte count so far (see ReceivedBytes). True, and Fired()
    // from then on, once the count has not grown for the limit.
    bool Stalled(int64_t received);
    // The last transfer was ended by the stall rule.
    bool Fired() const { return fired_; }
    std::chrono::milliseconds Limit() const { return limit_; }

private:
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point lastGrowth_;
    int64_t received_ = 0;
    bool fired_ = false;
};

// The bytes a transfer has received: its body bytes (a progress call's count) plus the header
// bytes of its answers, so redirects and HEAD answers count as movement too.
int64_t ReceivedBytes(void* handle, int64_t bodyBytes);

struct CurlEasyCleanup {
    void operator()(void* handle) const;  // curl_easy_cleanup
};
struct CurlHeaderListFree {
    void operator()(curl_slist* list) const;  // curl_slist_free_all
};
struct FileClose {
    void operator()(FILE* file) const;  // fclose; its result is lost: release() to check it
};

// A libcurl easy handle (CURL*); get() is what curl_easy_* take.
using CurlEasy = std::unique_ptr<void, CurlEasyCleanup>;
using CurlHeaderList = std::unique_ptr<curl_slist, CurlHeaderListFree>;
using OwnedFile = std::unique_ptr<FILE, FileClose>;

// The environment variable naming a PEM file of certificate authorities that https requests
// trust instead of the system store (a private test authority). Unset: the system store.
constexpr const char* kCaFileVariable = "SCRIVEX_CA_FILE";

// Makes an https request on `handle` check the server's certificate chain and that the
// certificate names the host asked for; a request that fails either check fails outright and
// is never retried without the check. A request for an https `address` follows redirects to
// https only, so no answer can lead it to plain http. Returns the OR of the setopt results (0
// when all took).
int RequireVerifiedPeer(void* handle, const std::string& address);

// Empty unless `result` (the CURLcode of a transfer on `handle`) is a failed certificate check;
// then a line for failure reports: "certificate of HOST refused: WHY".
std::string CertificateFailureText(void* handle, int result);

// curl_easy_init; empty when libcurl refuses.
CurlEasy NewCurlEasy();
// Appends one "Name: value" line; false, with the list unchanged, when libcurl cannot.
bool AppendHeader(CurlHeaderList& list, const char* line);
// fopen; empty when the file cannot be opened (errno tells why).
OwnedFile OpenFile(const char* path, const char* mode);

}  // namespace platform
