#pragma once
// An in-process HTTP server on 127.0.0.1 (random port) for download tests. Paths serve files
// (whole or by Range, 206), redirect, or answer through custom handlers; knobs make a file's
// answers misbehave the way real servers do: other statuses, no Content-Length, bodies cut
// short, connections dropped or stalled part-way, bodies trickled slowly, Range ignored. Every
// request is recorded.
//
// Routes and knobs may be changed while the server runs (a mutex guards them).
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_certificates.h"

namespace testsupport {

// The bytes of a generated file: deterministic, cheap for any offset, not periodic on small
// powers of two (so a body shifted by a wrong resume offset never matches).
unsigned char GeneratedByte(uint64_t offset);
std::string GeneratedBytes(uint64_t offset, size_t count);

struct ServedFile {
    std::string body;            // the file's bytes, unless generatedSize >= 0
    int64_t generatedSize = -1;  // >= 0: serve GeneratedBytes(0, generatedSize) without storing it

    int status = 200;              // status of every answer (GET and HEAD), body still sent
    bool noContentLength = false;  // chunked body, no Content-Length (HEAD gets neither)
    int64_t announcedSize = -1;    // >= 0: the Content-Length of whole-file answers says this
                                   // instead, and the body stops (connection closed) at the
                                   // smaller of the two
    int64_t dropAfter = -1;        // >= 0: close the connection after this many body bytes of
                                   // each GET answer
    int64_t stallAfter = -1;       // >= 0: after this many body bytes of a GET answer, send
                                   // nothing more until ReleaseStalls() or the server stops
    int64_t trickleAfter = -1;     // >= 0: after this many body bytes of a GET answer, send the
                                   // rest in pieces of trickleBytes, trickleGapMs apart
    int64_t trickleBytes = 1024;
    int trickleGapMs = 0;
    bool closeDelimited = false;  // no Content-Length and no chunks: the body ends where the
                                  // connection closes (so a drop looks like the end)
    bool ignoreRange = false;     // answer a Range request with 200 and the whole file
    bool ignoreRangeEnd = false;  // answer "bytes=a-b" with 206 from a to the end of the file
    // Validators sent with every answer when not empty. A Range request whose If-Range names
    // neither is answered 200 with the whole file (the file changed since that validator).
    std::string etag{};
    std::string lastModified{};
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string range;  // the Range header, empty when none
    std::map<std::string, std::string> headers;
};

class HttpTestServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    using Mount = std::function<void(httplib::Server&)>;

    // Starts listening on 127.0.0.1 at a free port; throws std::runtime_error when it cannot.
    // `mount` may add routes of its own first (a server component under test); they answer
    // before this server's paths and are not recorded.
    explicit HttpTestServer(const Mount& mount = {});
    // The same server answering https with this certificate and key.
    explicit HttpTestServer(const TlsIdentity& identity, const Mount& mount = {});
    // Releases stalled answers, stops the server and waits for its threads.
    ~HttpTestServer();

    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int Port() const { return port_; }
    std::string BaseUrl() const;  // "http://127.0.0.1:PORT" (https for a TLS server)
    std::string Url(const std::string& path) const { return BaseUrl() + path; }

    void ServeFile(const std::string& path, ServedFile file);
    // Changes the knobs of a served file in place (e.g. stop dropping for the next attempt).
    void UpdateFile(const std::string& path, const std::function<void(ServedFile&)>& change);
    // `from` answers `status` with Location `to` (a path on this server or a full address).
    void Redirect(const std::string& from, const std::string& to, int status = 302);
    // from -> from/hop/1 -> ... -> from/hop/(hops-1) -> to: `hops` redirects in all.
    void RedirectChain(const std::string& from, int hops, const std::string& to);
    void Handle(const std::string& path, Handler handler);

    // Lets every stalled answer go on.
    void ReleaseStalls();
    // Waits (at most `limitMs`) until `count` answers are stalled at once; true when they are.
    bool WaitForStall(int limitMs = 10000, int count = 1);

    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> RequestsFor(const std::string& path) const;
    void ClearRequests();
    // Body bytes sent by GET answers since the server started or ClearRequests.
    int64_t BodyBytesSent() const { return bodyBytesSent_.load(); }

private:
    struct Route;
    void Dispatch(const httplib::Request& req, httplib::Response& res);
    void ServeBody(const httplib::Request& req, httplib::Response& res,
                   std::shared_ptr<const ServedFile> served);

    void Listen(const Mount& mount);

    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stallChanged_;
    std::map<std::string, std::shared_ptr<Route>> routes_;
    std::vector<RecordedRequest> requests_;
    int stalled_ = 0;
    uint64_t stallGeneration_ = 0;  // bumped by ReleaseStalls
    bool stopping_ = false;
    std::atomic<int64_t> bodyBytesSent_{0};
};

}  // namespace testsupport
