/*
 * An epoll-based HTTP/1 server. Listen binds one nonblocking listening socket and starts at least
 * one Worker, each with its own thread, epoll set, connections and Mailbox. A worker accepts
 * connections, reads edge-triggered bytes into Connection::in, parses one request at a time and
 * hands it to the handler with an HttpReply. The handler may answer later or from another thread:
 * Send posts a Delivery and wakes the loop through an eventfd, and the answer is matched by
 * connection id and request number before Flush writes it. A periodic Sweep closes stalled or idle
 * connections and answers 503 for requests kept too long.
 */
#include "collector/http_loop.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "collector/http_head.h"

namespace collector {

namespace {

using Clock = std::chrono::steady_clock;

// Ids 0 and 1 mark the listener and the mailbox in epoll data; connection ids start at 2
// (nextId_), so they never collide.
constexpr uint64_t kListenerId = 0;
constexpr uint64_t kMailboxId = 1;
constexpr std::size_t kReadChunkBytes = 64 * 1024;
constexpr int kEventsPerWait = 256;
// Also the epoll_wait timeout, so Sweep runs even when no event arrives.
constexpr std::chrono::milliseconds kSweepEvery{100};
constexpr std::chrono::milliseconds kAcceptPause{100};  // after the process ran out of descriptors

const char* StatusText(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Every answer is JSON with a Content-Length; "Connection: close" is sent only when the connection
// closes after it.
std::string Response(int status, const std::string& body, bool close) {
    std::string text =
        "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        (close ? "\r\nConnection: close\r\n\r\n" : "\r\n\r\n");
    return text + body;
}

std::string ErrorBody(std::string_view text) {
    return "{\"error\":\"" + std::string(text) + "\"}";
}

// Where a connection stands.
enum class Phase {
    kIdle,     // between requests: no byte of the next one yet
    kReading,  // part of a request has arrived
    kWaiting,  // the handler has the request; no answer yet
    kClosing,  // the last answer is being written, then the connection closes
};

struct Connection {
    int fd = -1;
    uint64_t id = 0;
    Phase phase = Phase::kIdle;
    Clock::time_point since;         // when the phase began
    Clock::time_point writeStalled;  // when the output last stopped on a full socket
    bool readable = false;           // edge-triggered: true until a read finds nothing
    bool hangUp = false;             // the sender closed its side (or the connection broke)
    bool writable = true;
    std::string in;
    std::size_t headEnd = 0;  // past the head's blank line once parsed, else 0
    HttpHead head;
    bool keepAlive = true;  // of the request the handler has
    uint64_t request = 0;   // numbers the requests, so a late answer is not taken for the next one
    // Bytes from outAt on are not yet sent; both reset once everything is written.
    std::string out;
    std::size_t outAt = 0;
};

}  // namespace

// Answers handed from any thread to the loop that owns the connection.
struct Mailbox {
    struct Delivery {
        uint64_t connection;
        uint64_t request;
        int status;
        std::string body;
    };
    std::mutex mutex;
    std::vector<Delivery> deliveries;
    int eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ~Mailbox() {
        if (eventFd >= 0) close(eventFd);
    }
    // Only a push onto an empty list wakes the loop: TakeDeliveries drains the whole list at once,
    // so posts made before it does so need no extra wake.
    void Post(Delivery delivery) {
        bool wake;
        {
            std::lock_guard<std::mutex> lock(mutex);
            wake = deliveries.empty();
            deliveries.push_back(std::move(delivery));
        }
        if (wake) Wake();
    }
    void Wake() const {
        const uint64_t one = 1;
        // The result is ignored; a wake only needs the eventfd to become readable.
        [[maybe_unused]] const ssize_t written = write(eventFd, &one, sizeof one);
    }
};

// Shared by copies of one reply; the shared_ptr keeps the mailbox alive for a late Send.
struct HttpReply::Target {
    std::shared_ptr<Mailbox> mailbox;
    uint64_t connection = 0;
    uint64_t request = 0;
    std::atomic<bool> sent{false};
};

void HttpReply::Send(int status, std::string body) const {
    // exchange lets only the first Send post; later ones, and a reply with no target, do nothing.
    if (!target_ || target_->sent.exchange(true)) return;
    target_->mailbox->Post({target_->connection, target_->request, status, std::move(body)});
}

// Returns the value of the first pair whose decoded name matches, or "" when there is none or the
// pair has no '='. For "a=1&b=x+y", Param("b") gives "x y".
std::string HttpRequest::Param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const std::size_t equals = pair.find('=');
        if (FormDecode(pair.substr(0, equals)) != name) continue;
        return equals == std::string_view::npos ? "" : FormDecode(pair.substr(equals + 1));
    }
    return "";
}

class HttpLoop::Worker {
public:
    Worker(const HttpLoopOptions& options, const HttpHandler& handler, int listener)
        : options_(options), handler_(handler), listener_(listener), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
        Watch(mailbox_->eventFd, EPOLLIN, kMailboxId);
        WatchListener();
        // Started last, once the epoll set already holds the mailbox and the listener.
        thread_ = std::thread([this] { Run(); });
    }
    // Closes the connections left after the thread has returned.
    ~Worker() {
        Stop();
        if (thread_.joinable()) thread_.join();
        for (auto& entry : connections_) close(entry.second->fd);
        close(epoll_);
    }
    void Stop() {
        // The atomic flag is read by the loop thread; Wake makes its epoll_wait return at once.
        stopAsked_ = true;
        mailbox_->Wake();
    }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    void Watch(int fd, uint32_t events, uint64_t id) {
        epoll_event event{};
        event.events = events;
        event.data.u64 = id;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }
    void WatchListener() {
        // Exclusive: a new connection wakes one loop, not all of them.
        Watch(listener_, EPOLLIN | EPOLLEXCLUSIVE, kListenerId);
        listening_ = true;
    }
    void UnwatchListener() {
        if (listening_) epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_, nullptr);
        listening_ = false;
    }

    void Run();
    void Accept();
    void TakeDeliveries();
    void Drive(uint64_t id);
    bool Flush(Connection& c);
    // kDone: Parse changed the connection (a request handed over, a refusal, or a 100 Continue
    // queued), so Drive goes round again; kMore: more bytes are needed.
    enum class Parsed { kMore, kDone };
    Parsed Parse(Connection& c);
    void Refuse(Connection& c, int status, std::string_view text);
    void Answer(Connection& c, int status, const std::string& body);
    void Sweep();
    void Close(uint64_t id);

    const HttpLoopOptions& options_;
    const HttpHandler& handler_;
    const int listener_;
    const int epoll_;
    std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
    std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;
    uint64_t nextId_ = kMailboxId + 1;
    bool listening_ = false;
    Clock::time_point acceptPausedUntil_;
    std::atomic<bool> stopAsked_{false};
    // The loop thread's own record that stopAsked_ was seen; it is set once.
    bool stopping_ = false;
    std::thread thread_;
};

void HttpLoop::Worker::Run() {
    epoll_event events[kEventsPerWait];
    Clock::time_point lastSweep = Clock::now();
    for (;;) {
        const int count = epoll_wait(epoll_, events, kEventsPerWait, static_cast<int>(kSweepEvery.count()));
        for (int i = 0; i < count; ++i) {
            const uint64_t id = events[i].data.u64;
            if (id == kListenerId) {
                Accept();
                continue;
            }
            if (id == kMailboxId) {
                uint64_t ignored;
                // The mailbox is watched level-triggered, so reading resets the eventfd counter;
                // otherwise every wait would report it again.
                [[maybe_unused]] const ssize_t n = read(mailbox_->eventFd, &ignored, sizeof ignored);
                TakeDeliveries();
                continue;
            }
            const auto found = connections_.find(id);
            if (found == connections_.end()) continue;
            // Hang-ups and errors count as readable, so Drive's next read meets the end or the
            // error and closes.
            if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
                found->second->readable = true;
            if (events[i].events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) found->second->writable = true;
            Drive(id);
        }
        if (stopAsked_ && !stopping_) {
            // New connections are left to the other loops' refusal: every loop stops listening.
            stopping_ = true;
            UnwatchListener();
        }
        // While stopping, Sweep runs on every turn, so idle connections close without waiting out
        // the interval.
        if (Clock::now() - lastSweep >= kSweepEvery || stopping_) {
            lastSweep = Clock::now();
            Sweep();
        }
        // The thread returns only once every connection is closed.
        if (stopping_ && connections_.empty()) return;
    }
}

void HttpLoop::Worker::Accept() {
    // At most 64 accepts per wake, so a busy listener cannot starve this loop's connections; a
    // level-triggered listener reports the rest again.
    for (int taken = 0; taken < 64; ++taken) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: the waiting connections stay queued; listening resumes
                // after a pause rather than waking this loop again at once.
                UnwatchListener();
                acceptPausedUntil_ = Clock::now() + kAcceptPause;
            }
            // EAGAIN (another loop took the connection) and other errors end only this round.
            return;
        }
        const int on = 1;
        // Small answers go out at once instead of being held back for coalescing.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->id = nextId_++;
        c->since = Clock::now();
        // Edge-triggered: readiness is reported once per change, so Connection keeps readable and
        // writable itself.
        Watch(fd, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, c->id);
        connections_.emplace(c->id, std::move(c));
    }
}

// The list is swapped under the lock, so posting threads are not held while answers are written.
void HttpLoop::Worker::TakeDeliveries() {
    std::vector<Mailbox::Delivery> taken;
    {
        std::lock_guard<std::mutex> lock(mailbox_->mutex);
        taken.swap(mailbox_->deliveries);
    }
    for (Mailbox::Delivery& delivery : taken) {
        const auto found = connections_.find(delivery.connection);
        if (found == connections_.end()) continue;  // the sender went away meanwhile
        Connection& c = *found->second;
        if (c.phase != Phase::kWaiting || c.request != delivery.request) continue;  // answered 503 already
        Answer(c, delivery.status, delivery.body);
        Drive(c.id);
    }
}

// The answer to the request the handler has; the connection reads the next request after it,
// unless the request or the loop's stopping closes it.
void HttpLoop::Worker::Answer(Connection& c, int status, const std::string& body) {
    // While the loop is stopping, every answer closes its connection.
    const bool close = !c.keepAlive || stopping_;
    c.out += Response(status, body, close);
    c.phase = close ? Phase::kClosing : Phase::kIdle;
    c.since = Clock::now();
    if (!close && !c.in.empty()) c.phase = Phase::kReading;  // a pipelined request waits in `in`
}

// An answer to a request that cannot be read on: the connection closes once it is written.
void HttpLoop::Worker::Refuse(Connection& c, int status, std::string_view text) {
    // Clearing `in` drops any bytes after the refused request.
    c.out += Response(status, ErrorBody(text), true);
    c.in.clear();
    c.phase = Phase::kClosing;
    c.since = Clock::now();
}

// Goes round until it must wait for socket room, new bytes or the handler. Output is flushed
// first, so a full socket also stops reading and parsing, which bounds `out`.
void HttpLoop::Worker::Drive(uint64_t id) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) return;
    Connection& c = *found->second;
    for (;;) {
        if (!Flush(c)) return;  // closed, or the socket is full
        if (c.phase == Phase::kClosing) return Close(id);
        if (c.phase == Phase::kWaiting) return;
        // When stopping, a connection between requests with nothing buffered closes at once.
        if (stopping_ && c.phase == Phase::kIdle && c.in.empty()) return Close(id);
        // Buffered bytes are parsed before reading, so a pipelined request already in `in`
        // proceeds without a new socket event.
        if (!c.in.empty() && Parse(c) == Parsed::kDone) continue;
        if (!c.readable) return;
        char buffer[kReadChunkBytes];
        const ssize_t n = read(c.fd, buffer, sizeof buffer);
        if (n > 0) {
            if (c.in.empty() && c.phase == Phase::kIdle) {
                c.phase = Phase::kReading;
                c.since = Clock::now();
            }
            c.in.append(buffer, static_cast<std::size_t>(n));
            // A read that did not fill the buffer emptied the socket: the next byte to arrive
            // brings a new edge, so no read is spent only to learn that nothing is there.
            // (Once the sender has closed, reads go on until they find the end.)
            if (static_cast<std::size_t>(n) < sizeof buffer && !c.hangUp) c.readable = false;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            c.readable = false;
            return;
        }
        if (n < 0 && errno == EINTR) continue;
        // n == 0 is the end of the stream.
        return Close(id);  // the sender closed, or the connection broke
    }
}

// Writes what is waiting; false when the connection cannot take more now (or was closed).
bool HttpLoop::Worker::Flush(Connection& c) {
    while (c.outAt < c.out.size()) {
        // writable is cleared only by EAGAIN below and set again by an EPOLLOUT event.
        if (!c.writable) return false;
        const ssize_t n = send(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt, MSG_NOSIGNAL);
        if (n > 0) {
            c.outAt += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            c.writable = false;
            // Sweep measures from here how long a full socket has refused the answer.
            c.writeStalled = Clock::now();
            return false;
        }
        if (n < 0 && errno == EINTR) continue;
        Close(c.id);
        return false;
    }
    c.out.clear();
    c.outAt = 0;
    return true;
}

HttpLoop::Worker::Parsed HttpLoop::Worker::Parse(Connection& c) {
    if (c.headEnd == 0) {
        const std::size_t end = c.in.find("\r\n\r\n");
        // No blank line yet, or one past the limit: more than kMaxHeadBytes buffered means 431,
        // otherwise wait for more bytes.
        if (end == std::string::npos || end + 4 > kMaxHeadBytes) {
            if (c.in.size() > kMaxHeadBytes) {
                Refuse(c, 431, "the request head is too large");
                return Parsed::kDone;
            }
            return Parsed::kMore;
        }
        // Reset, as the previous request moved its strings out of the old head.
        c.head = HttpHead();
        if (!ParseHttpHead(std::string_view(c.in).substr(0, end), c.head)) {
            Refuse(c, 400, "malformed request");
            return Parsed::kDone;
        }
        if (c.head.chunked) {
            Refuse(c, 411, "a body needs a Content-Length");
            return Parsed::kDone;
        }
        if (c.head.contentLength > options_.maxBodyBytes) {
            Refuse(c, 413, "the body is larger than this collector takes");
            return Parsed::kDone;
        }
        // A non-zero headEnd keeps the head parsed across calls while the body arrives.
        c.headEnd = end + 4;
        // 100 Continue is sent only while the body is still missing, for a sender that waits for
        // it before sending.
        if (c.head.expectContinue && c.in.size() < c.headEnd + c.head.contentLength)
            c.out += "HTTP/1.1 100 Continue\r\n\r\n";
    }
    // kDone right after a 100 Continue was queued makes Drive flush it; the next call finds `out`
    // empty and returns kMore.
    if (c.in.size() < c.headEnd + c.head.contentLength) return c.out.empty() ? Parsed::kMore : Parsed::kDone;
    HttpRequest request;
    request.method = std::move(c.head.method);
    request.path = std::move(c.head.path);
    request.query = std::move(c.head.query);
    request.body.assign(c.in, c.headEnd, c.head.contentLength);
    // Erasing only this request leaves any pipelined bytes in `in`.
    c.in.erase(0, c.headEnd + c.head.contentLength);
    c.headEnd = 0;
    // HTTP/1.0 is kept alive only when asked; HTTP/1.1 unless close is asked.
    c.keepAlive = c.head.http10 ? c.head.keepAliveAsked : !c.head.closeAsked;
    c.phase = Phase::kWaiting;
    c.since = Clock::now();
    HttpReply reply;
    reply.target_ = std::make_shared<HttpReply::Target>();
    reply.target_->mailbox = mailbox_;
    reply.target_->connection = c.id;
    // Numbered before it is handed over, so a delivery carrying an older number is ignored.
    reply.target_->request = ++c.request;
    // Called on this loop's thread; the handler answers through the reply, now or later.
    handler_(request, std::move(reply));
    return Parsed::kDone;
}

void HttpLoop::Worker::Sweep() {
    const Clock::time_point now = Clock::now();
    // Listening resumes after an accept pause, but not while stopping.
    if (!listening_ && !stopping_ && now >= acceptPausedUntil_) WatchListener();
    std::vector<uint64_t> expired, late;
    for (auto& entry : connections_) {
        Connection& c = *entry.second;
        const auto age = now - c.since;
        // A write stalled longer than readTimeout closes the connection whatever its phase.
        if (!c.out.empty() && !c.writable && now - c.writeStalled > options_.readTimeout) {
            expired.push_back(c.id);  // the sender takes no answer
        } else if (c.phase == Phase::kIdle && c.out.empty() && c.in.empty()) {
            if (stopping_ || age > options_.keepAliveTimeout) expired.push_back(c.id);
        } else if (c.phase == Phase::kReading && age > options_.readTimeout) {
            expired.push_back(c.id);  // a silent sender in the middle of a request: no answer
        } else if (c.phase == Phase::kWaiting && age > options_.replyWait) {
            late.push_back(c.id);
        }
    }
    // Closing is done after the scan, as Close erases from the map being walked.
    for (uint64_t id : expired) Close(id);
    // Answered for the handler; a later answer of its own finds the next request's number.
    for (uint64_t id : late) {
        // Ids in `late` were not expired (else-if), so at() finds each of them.
        Answer(*connections_.at(id), 503, ErrorBody("the store did not commit in time"));
        Drive(id);
    }
}

void HttpLoop::Worker::Close(uint64_t id) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) return;
    // Removed from the epoll set before the descriptor is closed.
    epoll_ctl(epoll_, EPOLL_CTL_DEL, found->second->fd, nullptr);
    close(found->second->fd);
    connections_.erase(found);
}

HttpLoop::HttpLoop(const HttpLoopOptions& options, HttpHandler handler)
    : options_(options), handler_(std::move(handler)) {}

HttpLoop::~HttpLoop() {
    Stop();
}

// Tries each address getaddrinfo gives until one binds and listens, adding each failure to
// `error`, and returns the port actually bound, or -1.
int HttpLoop::Listen(const std::string& host, int port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) {
        error = "cannot listen on " + host + ":" + service + ": " + gai_strerror(resolved);
        return -1;
    }
    error = "cannot listen on " + host + ":" + service;
    for (addrinfo* at = found; at && listener_ < 0; at = at->ai_next) {
        const int fd = socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) continue;
        const int on = 1;
        // Lets a restart bind the port again while old connections still linger on it.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, at->ai_addr, at->ai_addrlen) == 0 && listen(fd, SOMAXCONN) == 0) {
            listener_ = fd;
        } else {
            error += std::string(": ") + std::strerror(errno);
            close(fd);
        }
    }
    freeaddrinfo(found);
    if (listener_ < 0) return -1;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
    // Read back from the socket, because port 0 lets the system choose one.
    const int boundPort = bound.ss_family == AF_INET6
                              ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                              : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // Every worker watches the same listener; EPOLLEXCLUSIVE spreads new connections among them.
    for (int i = 0; i < std::max(1, options_.threads); ++i)
        workers_.push_back(std::make_unique<Worker>(options_, handler_, listener_));
    error.clear();
    return boundPort;
}

// All workers are asked to stop before any is joined, so they drain in parallel; the listener is
// closed only after every thread has returned. Clearing workers_ and resetting listener_ lets the
// destructor call it again.
void HttpLoop::Stop() {
    for (auto& worker : workers_) worker->Stop();
    for (auto& worker : workers_) worker->Join();
    workers_.clear();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
}

}  // namespace collector
