/*
 * Receives analytics batches posted to "/sa". The handler first answers with a configured failure
 * status or rejects an oversized body. It then turns the body into one JSON text per record with
 * DecodeBatch, and appends those texts as lines to the records file. DecodeBatch checks a batch
 * twice: jsoncpp must parse it as an array of objects, and a textual split must yield as many
 * elements. One mutex orders the file appends of concurrent requests.
 */
#include "tools/demo-server/collector.h"

#include <fcntl.h>
#include <json/json.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "analytics/sdk/batch_codec.h"

namespace {

// A batch holds at most 30 records; these caps only stop a runaway client.
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
// Bounds the decoded JSON separately from the body, since a gzip-compressed body can decode to far
// more bytes than were posted.
constexpr std::size_t kMaxBatchJsonBytes = 64 * 1024 * 1024;

// Serializes AppendRecords across all handler calls.
std::mutex g_recordsMutex;

}  // namespace

bool DecodeBatch(const std::string& body, std::vector<std::string>& records, std::string& reason) {
    std::string json;
    const usage_analytics::BatchBodyStatus status =
        usage_analytics::DecodeBatchBody(body, json, kMaxBatchJsonBytes);
    if (status != usage_analytics::BatchBodyStatus::kOk) {
        reason = usage_analytics::BatchBodyStatusText(status);
        return false;
    }
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(json.data(), json.data() + json.size(), &value, &errors) || !value.isArray()) {
        reason = "the batch is not a JSON array";
        return false;
    }
    // Every element must be an object: "[{}, 1]" parses as an array but fails here.
    for (const Json::Value& element : value) {
        if (!element.isObject()) {
            reason = "a batch element is not a JSON object";
            return false;
        }
    }
    records.clear();
    // Each record keeps the exact text that was sent, not a jsoncpp reserialization, so key order
    // and number spelling survive into the file.
    for (const std::string_view element : usage_analytics::JsonArrayElements(json))
        records.emplace_back(element);
    // Guards against the splitter and the parser disagreeing on the element count.
    if (records.size() != value.size()) {
        reason = "the batch could not be split into records";
        return false;
    }
    return true;
}

namespace {

// One record per line, appended with a single write so concurrent batches never interleave.
bool AppendRecords(const std::string& path, const std::vector<std::string>& records) {
    // An empty path means records are kept nowhere; an empty batch such as "[]" succeeds with
    // nothing written.
    if (path.empty() || records.empty()) return true;
    std::string text;
    for (const std::string& record : records) text += record + "\n";
    // The lock covers open, every partial write and close, so two batches' lines cannot interleave
    // even when write returns short.
    std::lock_guard<std::mutex> lock(g_recordsMutex);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A failed or zero-length write stops the loop; done then falls short of the size and the
        // call reports false.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    return done == text.size();
}

}  // namespace

void MountCollector(httplib::Server& server, const CollectorOptions& options) {
    // options is captured by value, so the handler does not depend on the caller's object
    // outliving the call.
    server.Post("/sa", [options](const httplib::Request& req, httplib::Response& res) {
        // Checked before the size and the decoding, so a collector told to fail answers every
        // batch with that status.
        if (options.failStatus != 0) {
            res.status = options.failStatus;
            res.set_content("collector told to fail", "text/plain");
            return;
        }
        if (req.body.size() > kMaxBodyBytes) {
            res.status = 413;
            res.set_content("batch too large", "text/plain");
            return;
        }
        std::vector<std::string> records;
        std::string reason;
        if (!DecodeBatch(req.body, records, reason)) {
            res.status = 400;
            res.set_content(reason, "text/plain");
            return;
        }
        if (!AppendRecords(options.recordsPath, records)) {
            res.status = 500;
            res.set_content("records file cannot be written", "text/plain");
            return;
        }
        res.status = 200;
        res.set_content("ok", "text/plain");
    });
}
