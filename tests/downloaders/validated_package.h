#pragma once
// A package answered with validators, for resume tests: a strong ETag and/or Last-Modified on
// every answer, a Range answered with 206 unless If-Range names another validator (then 200
// and the whole file, as HTTP servers do), and a count of the body bytes sent. It is mounted on
// a HttpTestServer at "/pkg/<md5>/pkg.exe" behind the two-hop "/software/430", like
// ServePackage, so requests are recorded the same way.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tests/downloaders/package_fixture.h"
#include "tests/support/http_test_server.h"
#include "tools/demo-server/package_serving.h"

class ValidatedPackage {
public:
    struct Knobs {
        std::string etag{};          // sent as ETag when not empty
        std::string lastModified{};  // sent as Last-Modified when not empty
        bool ignoreRange = false;    // every GET answers 200 with the whole file
        int64_t stallAfter = -1;     // >= 0: an answer holds after this many body bytes until released
    };

    ValidatedPackage(testsupport::HttpTestServer& server, int64_t size, Knobs knobs)
        : state_(std::make_shared<State>()), size_(size) {
        state_->knobs = std::move(knobs);
        md5_ = Md5Hex(testsupport::GeneratedBytes(0, static_cast<size_t>(size)));
        path_ = "/pkg/" + md5_ + "/pkg.exe";
        server.Handle(path_, [state = state_, size](const httplib::Request& req, httplib::Response& res) {
            Answer(state, size, req, res);
        });
        server.RedirectChain("/software/430", 2, path_);
        address_ = Wide(server.Url("/software/430"));
    }
    // Lets a held answer end, so the server can stop.
    ~ValidatedPackage() { Release(); }

    const std::wstring& Address() const { return address_; }
    const std::string& Path() const { return path_; }
    const std::string& Md5() const { return md5_; }
    std::string Bytes() const { return testsupport::GeneratedBytes(0, static_cast<size_t>(size_)); }

    void SetKnobs(Knobs knobs) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->knobs = std::move(knobs);
    }
    // Body bytes of GET answers written to their connections so far.
    int64_t BodyBytesSent() const { return state_->sent.load(); }
    // Waits (bounded) until an answer holds; true when one does.
    bool WaitForStall() {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state_->held > 0; });
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->released = true;
        }
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        Knobs knobs;
        int held = 0;
        bool released = false;
        std::atomic<int64_t> sent{0};
    };

    // The answer's body is written after this returns: its provider holds the state.
    static void Answer(const std::shared_ptr<State>& shared, int64_t size, const httplib::Request& req,
                       httplib::Response& res) {
        Knobs knobs;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            knobs = shared->knobs;
        }
        const_cast<httplib::Request&>(req).ranges.clear();  // the body is cut here, not by the library
        if (!knobs.etag.empty()) res.set_header("ETag", knobs.etag);
        if (!knobs.lastModified.empty()) res.set_header("Last-Modified", knobs.lastModified);
        int64_t first = 0;
        const std::string range = req.get_header_value("Range");
        const std::string ifRange = req.get_header_value("If-Range");
        const bool current = ifRange.empty() || ifRange == knobs.etag || ifRange == knobs.lastModified;
        if (!range.empty() && !knobs.ignoreRange && current) {
            int64_t last = 0;
            if (!ParseByteRange(range, size, first, last) || last != size - 1) {
                res.status = 416;
                return;
            }
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                std::to_string(size - 1) + "/" + std::to_string(size));
        }
        const bool isGet = req.method == "GET";
        auto stalled = std::make_shared<bool>(false);
        res.set_content_provider(
            static_cast<size_t>(size - first), "application/octet-stream",
            [shared, first, size, isGet, knobs, stalled](size_t offset, size_t, httplib::DataSink& sink) {
                State& state = *shared;
                const int64_t sent = static_cast<int64_t>(offset);
                if (isGet && knobs.stallAfter >= 0 && sent >= knobs.stallAfter && !*stalled) {
                    *stalled = true;
                    std::unique_lock<std::mutex> lock(state.mutex);
                    ++state.held;
                    state.changed.notify_all();
                    state.changed.wait_for(lock, std::chrono::seconds(60), [&] { return state.released; });
                    --state.held;
                    return false;  // the connection ends here
                }
                int64_t n = std::min<int64_t>(64 * 1024, size - first - sent);
                if (isGet && knobs.stallAfter >= 0) n = std::min<int64_t>(n, knobs.stallAfter - sent);
                const std::string chunk =
                    testsupport::GeneratedBytes(static_cast<uint64_t>(first + sent), static_cast<size_t>(n));
                if (!sink.write(chunk.data(), chunk.size())) return false;
                if (isGet) state.sent += n;
                return true;
            });
    }

    std::shared_ptr<State> state_;
    int64_t size_;
    std::string md5_, path_;
    std::wstring address_;
};
