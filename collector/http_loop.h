#pragma once
// The collector's HTTP/1.1 server: a few event-loop threads, each watching its connections with
// epoll, read requests without a thread per connection and hand each complete request to the
// handler. The handler answers through an HttpReply at once or later from any thread (the
// batches are answered from the store's writer once their commit is done), so thousands of
// waiting senders cost no thread each and one commit's answers go out in one wake-up.
//
// What it takes: requests with a Content-Length body (or none), keep-alive and pipelined
// requests answered in order, "Expect: 100-continue". What it refuses, answering and closing:
// a malformed head (400), a head over kMaxHeadBytes (431), a chunked body (411), a body over
// the cap (413). A sender silent for the read time-out in the middle of a request is cut off
// without an answer; an idle keep-alive connection is closed after the keep-alive time-out; a
// handler that has not answered within the reply wait is answered 503 for it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace collector {

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string path;    // the target before any '?', as sent
    std::string query;   // the target after the '?', as sent
    std::string body;

    // The query parameter's value, percent- and '+'-decoded; empty when absent.
    std::string Param(std::string_view name) const;
};

class HttpReply {
public:
    // Answers the request with a JSON body. Only the first call counts; from any thread.
    void Send(int status, std::string body) const;

private:
    friend class HttpLoop;
    struct Target;
    std::shared_ptr<Target> target_;
};

using HttpHandler = std::function<void(HttpRequest& request, HttpReply reply)>;

struct HttpLoopOptions {
    int threads = 2;                                   // event-loop threads
    std::size_t maxBodyBytes = 1024 * 1024;            // larger bodies are answered 413
    std::chrono::milliseconds readTimeout{10000};      // a request's sender silent this long is cut off
    std::chrono::milliseconds keepAliveTimeout{5000};  // an idle connection is closed after this
    std::chrono::milliseconds replyWait{30000};        // an unanswered request is answered 503 then
};

constexpr std::size_t kMaxHeadBytes = 16 * 1024;

class HttpLoop {
public:
    HttpLoop(const HttpLoopOptions& options, HttpHandler handler);
    // Stops (see Stop).
    ~HttpLoop();
    HttpLoop(const HttpLoop&) = delete;
    HttpLoop& operator=(const HttpLoop&) = delete;

    // Binds HOST:PORT (port 0: one the system picks) and starts the loops; the port bound, or
    // -1 with `error` set.
    int Listen(const std::string& host, int port, std::string& error);

    // Takes no new connection or request, answers the requests in flight (their answers say
    // "Connection: close"), closes every connection and ends the loops.
    void Stop();

private:
    class Worker;
    HttpLoopOptions options_;
    HttpHandler handler_;
    int listener_ = -1;
    std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace collector
