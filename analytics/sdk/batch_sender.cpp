/*
 * Posts a batch's form body through a pluggable transport and keeps the outcome of the latest send
 * in process-wide state. Send builds the body with BuildBatchBody, hands it to the transport
 * (CurlPost unless the constructor got one), counts only status 200 as success, and stores the
 * result and status under the mutex that the last-send getters also take. CurlPost runs one
 * blocking libcurl transfer whose progress callback polls the flag set by AbortSends, so another
 * thread can end a transfer in flight.
 */
#include "analytics/sdk/batch_sender.h"

#include <curl/curl.h>

#include <atomic>
#include <mutex>

#include "analytics/sdk/batch_codec.h"
#include "analytics/sdk/json_text.h"
#include "platform/curl_easy.h"
#include "platform/system_info.h"

namespace usage_analytics {
namespace {

std::mutex g_lastSendMutex;
bool g_lastSendSucceeded = false;
long g_lastSendStatus = 0;
// Atomic because AbortSends writes it from one thread while AbortCheck reads it on the sending
// thread.
std::atomic<bool> g_abortSends{false};

// A nonzero return makes libcurl abort the transfer with an error, so an aborted send comes back
// as status -1.
int AbortCheck(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return g_abortSends ? 1 : 0;
}

// A misbehaving collector cannot make us hold an unbounded answer.
constexpr std::size_t kMaxResponseBytes = 64 * 1024;

// Reports every byte as taken even when it keeps fewer, since a short count would make libcurl
// fail the transfer; e.g. 60 KiB held and 10 KiB arriving appends 4 KiB and returns 10 KiB.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    if (body->size() < kMaxResponseBytes)
        body->append(data, std::min(bytes, kMaxResponseBytes - body->size()));
    return bytes;
}

size_t DiscardHeader(char*, size_t size, size_t count, void*) {
    return size * count;
}

}  // namespace

bool LastSendSucceeded() {
    std::lock_guard<std::mutex> lock(g_lastSendMutex);
    return g_lastSendSucceeded;
}

void SetLastSendSucceeded(bool value) {
    std::lock_guard<std::mutex> lock(g_lastSendMutex);
    g_lastSendSucceeded = value;
}

long LastSendStatus() {
    std::lock_guard<std::mutex> lock(g_lastSendMutex);
    return g_lastSendStatus;
}

void AbortSends(bool abort) {
    g_abortSends = abort;
}

SendOutcome CurlPost(const std::string& url, const std::string& body, long timeoutMs) {
    SendOutcome outcome;
    CURL* curl = curl_easy_init();
    if (!curl) {
        outcome.body = "Couldn't initialize curl handle";
        return outcome;
    }
    // Zeroed so an empty first byte means libcurl wrote no detailed message.
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy these bytes; they stay valid because body is the caller's string,
    // alive until curl_easy_perform returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    platform::RequireVerifiedPeer(curl, url);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    // Lets the time-out work without SIGALRM, which matters when several threads send.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &outcome.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, DiscardHeader);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // Progress must be on, or the transfer-info callback is never called and AbortSends has no
    // effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, AbortCheck);
    const CURLcode result = curl_easy_perform(curl);
    if (result == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        outcome.status = status;
    } else {
        outcome.status = -1;
        // Prefers libcurl's detailed message and falls back to the generic text for the code.
        outcome.body = errorText[0] ? errorText : curl_easy_strerror(result);
        const std::string certificate = platform::CertificateFailureText(curl, result);
        // A non-empty certificate text leads, with the libcurl message kept in parentheses.
        if (!certificate.empty()) outcome.body = certificate + " (" + outcome.body + ")";
    }
    curl_easy_cleanup(curl);
    return outcome;
}

BatchSender::BatchSender(std::string url, Transport transport, long timeoutMs)
    : url_(std::move(url)), transport_(std::move(transport)), timeoutMs_(timeoutMs) {
    if (!transport_) transport_ = CurlPost;
}

bool BatchSender::Send(const std::string& batchJson) {
    std::string body;
    // Returning here, before the transport, leaves the last-send state unchanged.
    if (!BuildBatchBody(batchJson, body)) return false;
    const SendOutcome outcome = transport_(url_, body, timeoutMs_);
    const bool ok = outcome.status == 200;
    if (!ok) {
        platform::OutputDebugText("[telemetry] UsageAnalytics SDK send failed\n");
        ReportError("UsageAnalytics SDK send failed: " + outcome.body);
    }
    {
        std::lock_guard<std::mutex> lock(g_lastSendMutex);
        g_lastSendSucceeded = ok;
        g_lastSendStatus = outcome.status;
    }
    return ok;
}

}  // namespace usage_analytics
