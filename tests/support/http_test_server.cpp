#include "tests/support/http_test_server.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "tests/support/wait_until.h"
#include "tools/demo-server/package_serving.h"

namespace testsupport {

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr const char* kOctets = "application/octet-stream";

}  // namespace

// This is the same byte function the demo server's package serving uses, so a test can compute the
// expected byte at any offset.
unsigned char GeneratedByte(uint64_t offset) {
    return GeneratedPackageByte(offset);
}

// GeneratedBytes(10, 3) holds the bytes for offsets 10, 11 and 12.
std::string GeneratedBytes(uint64_t offset, size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(GeneratedByte(offset + i));
    return bytes;
}

// `kind` picks which fields Dispatch reads: `file` for File, `location` and `redirectStatus` for
// Redirect, `handler` for Custom.
struct HttpTestServer::Route {
    enum Kind { File, Redirect, Custom } kind = File;
    // The file is held through a shared pointer to const, so an answer already under way keeps the
    // version it started with when UpdateFile swaps in a new one.
    std::shared_ptr<const ServedFile> file;
    std::string location;
    int redirectStatus = 302;
    Handler handler;
};

HttpTestServer::HttpTestServer(const Mount& mount) : server_(std::make_unique<httplib::Server>()) {
    Listen(mount);
}

HttpTestServer::HttpTestServer(const TlsIdentity& identity, const Mount& mount)
    : server_(std::make_unique<httplib::SSLServer>(identity.certificate.c_str(), identity.key.c_str())),
      tls_(true) {
    if (!server_->is_valid()) throw std::runtime_error("test HTTPS server: certificate or key refused");
    Listen(mount);
}

void HttpTestServer::Listen(const Mount& mount) {
    // The mount's handlers are registered before the catch-all ".*" routes, so the library tries
    // them first.
    if (mount) mount(*server_);
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { Dispatch(req, res); };
    server_->Get(".*", dispatch);
    server_->Post(".*", dispatch);
    server_->Put(".*", dispatch);
    // The port is known before the thread starts, so BaseUrl works as soon as the constructor
    // returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test HTTP server: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only ends a loop that has started: wait for it (bounded).
    if (!WaitUntil([this] { return server_->is_running(); }, std::chrono::seconds(5))) {
        server_->stop();
        thread_.join();
        throw std::runtime_error("test HTTP server: not running");
    }
}

HttpTestServer::~HttpTestServer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // stopping_ is set under the lock before the notify, so a stalled or trickling provider
        // wakes, returns false and lets stop() and the join finish.
        stopping_ = true;
    }
    stallChanged_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string HttpTestServer::BaseUrl() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

void HttpTestServer::ServeFile(const std::string& path, ServedFile file) {
    auto route = std::make_shared<Route>();
    route->kind = Route::File;
    route->file = std::make_shared<const ServedFile>(std::move(file));
    std::lock_guard<std::mutex> lock(mutex_);
    // Registering a path a second time replaces its route.
    routes_[path] = route;
}

void HttpTestServer::UpdateFile(const std::string& path, const std::function<void(ServedFile&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = routes_.find(path);
    // Only File routes can be changed: a missing path, a redirect or a handler throws logic_error.
    if (it == routes_.end() || it->second->kind != Route::File) throw std::logic_error("no file at " + path);
    // The file is copied, changed and put in a new Route, so answers that hold the old Route or
    // file see no change.
    auto copy = std::make_shared<ServedFile>(*it->second->file);
    change(*copy);
    auto route = std::make_shared<Route>(*it->second);
    route->file = copy;
    it->second = route;
}

void HttpTestServer::Redirect(const std::string& from, const std::string& to, int status) {
    auto route = std::make_shared<Route>();
    route->kind = Route::Redirect;
    // A target starting with '/' becomes an absolute URL on this server through Url(); any other
    // target, including an empty one, is kept as given.
    route->location = (!to.empty() && to[0] == '/') ? Url(to) : to;
    route->redirectStatus = status;
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[from] = route;
}

// With from "/a", hops 3 and to "/b": /a goes to /a/hop/1, /a/hop/1 goes to /a/hop/2, and /a/hop/2
// goes to /b. A hops of 0 or less registers nothing.
void HttpTestServer::RedirectChain(const std::string& from, int hops, const std::string& to) {
    std::string current = from;
    for (int i = 1; i < hops; ++i) {
        std::string next = from + "/hop/" + std::to_string(i);
        Redirect(current, next);
        current = next;
    }
    if (hops > 0) Redirect(current, to);
}

void HttpTestServer::Handle(const std::string& path, Handler handler) {
    auto route = std::make_shared<Route>();
    route->kind = Route::Custom;
    route->handler = std::move(handler);
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = route;
}

void HttpTestServer::ReleaseStalls() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // This is a generation count rather than a flag. Every answer that stalled before this
        // call sees a new value and goes on, while an answer that stalls later waits for the next
        // release.
        ++stallGeneration_;
    }
    stallChanged_.notify_all();
}

bool HttpTestServer::WaitForStall(int limitMs, int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // stalled_ drops again on release, so this is true only while at least `count` answers are
    // stalled at the same time; it is false after limitMs.
    return stallChanged_.wait_for(lock, std::chrono::milliseconds(limitMs),
                                  [this, count] { return stalled_ >= count; });
}

std::vector<RecordedRequest> HttpTestServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The log is returned as a copy, so the caller can read it while the server goes on recording.
    return requests_;
}

std::vector<RecordedRequest> HttpTestServer::RequestsFor(const std::string& path) const {
    std::vector<RecordedRequest> matching;
    for (auto& r : Requests())
        if (r.path == path) matching.push_back(r);
    return matching;
}

void HttpTestServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    bodyBytesSent_ = 0;
}

void HttpTestServer::Dispatch(const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<Route> route;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Each request is recorded before the lookup, so paths that get a 404 appear in the log
        // too. A repeated header keeps its last value.
        RecordedRequest record{req.method, req.path, req.get_header_value("Range"), {}};
        for (auto& h : req.headers) record.headers[h.first] = h.second;
        requests_.push_back(std::move(record));
        auto it = routes_.find(req.path);
        // The shared pointer copy keeps the route alive after the lock is released, so handlers
        // and slow bodies run without holding mutex_.
        if (it != routes_.end()) route = it->second;
    }
    if (!route) {
        res.status = 404;
        res.set_content("no such path", "text/plain");
        return;
    }
    switch (route->kind) {
        case Route::Redirect:
            res.status = route->redirectStatus;
            res.set_header("Location", route->location);
            return;
        case Route::Custom:
            route->handler(req, res);
            return;
        case Route::File:
            ServeBody(req, res, route->file);
            return;
    }
}

void HttpTestServer::ServeBody(const httplib::Request& req, httplib::Response& res,
                               std::shared_ptr<const ServedFile> served) {
    // A generatedSize of 0 or more selects generated bytes of that size, and `body` is not read.
    const int64_t size =
        served->generatedSize >= 0 ? served->generatedSize : static_cast<int64_t>(served->body.size());
    // The library would cut the body to the Range itself; this server decides (it may ignore
    // the Range on purpose), so the parsed ranges are dropped.
    const_cast<httplib::Request&>(req).ranges.clear();

    // For an empty file last is -1, and count below becomes 0.
    int64_t first = 0, last = size - 1;
    int status = served->status;
    const std::string rangeHeader = req.get_header_value("Range");
    if (!served->etag.empty()) res.set_header("ETag", served->etag);
    if (!served->lastModified.empty()) res.set_header("Last-Modified", served->lastModified);
    const std::string ifRange = req.get_header_value("If-Range");
    // No If-Range header counts as unchanged. Otherwise it must equal the ETag or Last-Modified
    // exactly, or the whole file is served with 200.
    const bool unchanged = ifRange.empty() || (!served->etag.empty() && ifRange == served->etag) ||
                           (!served->lastModified.empty() && ifRange == served->lastModified);
    // Only a file whose status is 200 honours a Range; a file with any other status sends its
    // whole body with that status.
    if (!rangeHeader.empty() && !served->ignoreRange && status == 200 && unchanged) {
        if (!ParseByteRange(rangeHeader, size, first, last)) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        // With ignoreRangeEnd, "bytes=100-199" on a 1000-byte file serves 100-999 and says so in
        // Content-Range.
        if (served->ignoreRangeEnd) last = size - 1;
        status = 206;
        // Example: "bytes=0-99" on 1000 bytes gives 206, "bytes 0-99/1000" and a count of 100.
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                            std::to_string(size));
    }
    res.status = status;
    const int64_t count = size > 0 ? last - first + 1 : 0;
    const bool wholeFile = status != 206;
    int64_t announced = count;
    // announcedSize applies only to whole-file answers. Announcing 500 for 1000 bytes sends 500;
    // announcing 2000 sends 1000, and then the provider returns false.
    if (wholeFile && served->announcedSize >= 0) announced = served->announcedSize;
    const int64_t deliverable = std::min(count, announced);
    // Other methods get the body with no drops, stalls or trickling, and are not counted in
    // bodyBytesSent_.
    const bool isGet = req.method == "GET";

    // Bytes of the body already sent by this answer decide drops and stalls.
    auto stalledOnce = std::make_shared<bool>(false);
    auto provide = [this, served, first, deliverable, isGet, stalledOnce](size_t offset,
                                                                          httplib::DataSink& sink) {
        const int64_t sent = static_cast<int64_t>(offset);
        if (sent >= deliverable) return false;  // announced more than there is: cut short
        if (isGet && served->dropAfter >= 0 && sent >= served->dropAfter) return false;
        if (isGet && served->stallAfter >= 0 && sent >= served->stallAfter && !*stalledOnce) {
            *stalledOnce = true;
            std::unique_lock<std::mutex> lock(mutex_);
            const uint64_t generation = stallGeneration_;
            ++stalled_;
            stallChanged_.notify_all();
            // The wait lasts until ReleaseStalls changes the generation or the destructor sets
            // stopping_; meanwhile stalled_ counts this answer for WaitForStall.
            stallChanged_.wait(lock, [&] { return stopping_ || stallGeneration_ != generation; });
            --stalled_;
            if (stopping_) return false;
        }
        int64_t n = std::min<int64_t>(kChunk, deliverable - sent);
        if (isGet && served->trickleAfter >= 0) {
            if (sent >= served->trickleAfter) {
                std::unique_lock<std::mutex> lock(mutex_);
                // After trickleAfter bytes, each call waits trickleGapMs and then sends at most
                // trickleBytes; it returns false early when the server is stopping.
                if (stallChanged_.wait_for(lock, std::chrono::milliseconds(served->trickleGapMs),
                                           [&] { return stopping_; }))
                    return false;
                n = std::min<int64_t>(n, served->trickleBytes);
            } else {
                // Cutting the chunk at trickleAfter makes trickling start exactly there: with
                // trickleAfter 1000, the first call sends 1000 bytes.
                n = std::min<int64_t>(n, served->trickleAfter - sent);
            }
        }
        // Cutting at dropAfter and stallAfter makes the next call start at that offset, where the
        // checks above act: with stallAfter 100, the first chunk is 100 bytes and the next call
        // stalls.
        if (isGet && served->dropAfter >= 0) n = std::min<int64_t>(n, served->dropAfter - sent);
        if (isGet && served->stallAfter >= 0 && !*stalledOnce)
            n = std::min<int64_t>(n, served->stallAfter - sent);
        // `at` is the offset in the file: for a range starting at 500, offset 0 reads byte 500.
        const uint64_t at = static_cast<uint64_t>(first + sent);
        if (isGet) bodyBytesSent_ += n;
        if (served->generatedSize >= 0) {
            std::string chunk = GeneratedBytes(at, static_cast<size_t>(n));
            return sink.write(chunk.data(), chunk.size());
        }
        return sink.write(served->body.data() + at, static_cast<size_t>(n));
    };

    // Without a length the body ends when the provider says so (the last chunk, or the close).
    auto withoutLength = [provide, deliverable](size_t offset, httplib::DataSink& sink) {
        // This ends the body with done() once everything deliverable has gone out.
        if (static_cast<int64_t>(offset) >= deliverable) {
            sink.done();
            return true;
        }
        return provide(offset, sink);
    };
    if (served->closeDelimited) {
        // A provider with no length and no chunking: the library ends such a body by closing the
        // connection.
        res.set_content_provider(kOctets, withoutLength);
        return;
    }
    if (served->noContentLength) {
        res.set_chunked_content_provider(kOctets, withoutLength);
        return;
    }
    // An answer with nothing to send gets no provider, only the header.
    if (announced == 0) {
        res.set_header("Content-Length", "0");
        return;
    }
    // The length sent is `announced`, but the provider may deliver fewer bytes, and the answer
    // then ends early.
    res.set_content_provider(
        static_cast<size_t>(announced), kOctets,
        [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
}

}  // namespace testsupport
