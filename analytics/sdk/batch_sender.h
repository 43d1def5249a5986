#pragma once
// Posts one batch to the collection URL. Success is exactly HTTP status 200; anything else
// (another status, a transport failure, a time-out) is a failure with its diagnostic lines.
#include <functional>
#include <string>

namespace usage_analytics {

constexpr const char* kUserAgent = "UsageAnalytics CPP SDK 0.9";
constexpr long kSendTimeoutMs = 3000;

struct SendOutcome {
    long status = -1;  // -1 for a transport failure
    std::string body;  // the response body, or the transport's error text
};

// The network leg of a send: POST the form body to the URL within the time-out.
using Transport = std::function<SendOutcome(const std::string& url, const std::string& body, long timeoutMs)>;

// libcurl: form POST with its exact length, the SDK's user agent, certificate checks off,
// total time-out with signals disabled, no redirects; response headers discarded.
SendOutcome CurlPost(const std::string& url, const std::string& body, long timeoutMs);

class BatchSender {
public:
    explicit BatchSender(std::string url, Transport transport = {}, long timeoutMs = kSendTimeoutMs);

    // Compresses, encodes and posts the batch text. A compression failure returns false and
    // leaves LastSendSucceeded as it was; otherwise LastSendSucceeded takes the outcome.
    bool Send(const std::string& batchJson);

    const std::string& url() const { return url_; }

private:
    std::string url_;
    Transport transport_;
    long timeoutMs_;
};

// The outcome of the most recent send that reached the network (false at process start).
bool LastSendSucceeded();
void SetLastSendSucceeded(bool value);
// The HTTP status of the most recent send that reached the network; -1 after a transport
// failure (refused, reset, timed out, aborted).
long LastSendStatus();

// While set, transfers in flight end at once as transport failures (their batches go back to
// the queue). The tracker sets it while it waits for its send threads at destruction.
void AbortSends(bool abort);

}  // namespace usage_analytics
