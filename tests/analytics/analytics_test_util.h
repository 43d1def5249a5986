#pragma once
// Helpers of the analytics tests: a recording transport, an error-line collector, and batch
// decoding back to record texts.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "analytics/sdk/batch_codec.h"
#include "analytics/sdk/batch_sender.h"
#include "analytics/sdk/json_text.h"
#include "analytics/sdk/sdk.h"
#include "tools/demo-server/collector.h"

namespace analytics_test {

// The record texts of a JSON array text, each exactly as written (the codec's splitter).
inline std::vector<std::string> SplitRecords(const std::string& json) {
    const std::vector<std::string_view> elements = usage_analytics::JsonArrayElements(json);
    return std::vector<std::string>(elements.begin(), elements.end());
}

// A JSON text as a value; a text that does not parse fails the test.
inline Json::Value ParseJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// Form body -> the batch's JSON text (empty when it does not decode).
inline std::string DecodeBody(const std::string& body) {
    const std::string prefix = "data_list=", suffix = "&gzip=1";
    if (body.rfind(prefix, 0) != 0 || body.size() < prefix.size() + suffix.size() ||
        body.compare(body.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    std::string base64, packed, json;
    if (!usage_analytics::UrlDecode(body.substr(prefix.size(), body.size() - prefix.size() - suffix.size()),
                                    base64) ||
        !usage_analytics::Base64Decode(base64, packed) ||
        !usage_analytics::GzipDecompress(packed, json, 1 << 26))
        return {};
    return json;
}

// A record without its random "_track_id" entry (always the first key).
inline std::string WithoutTrackId(const std::string& record) {
    static const std::regex trackId("^\\{\"_track_id\":[0-9]+,");
    return std::regex_replace(record, trackId, "{");
}

// Answers every POST with `status` and keeps the decoded batches.
class RecordingTransport {
public:
    explicit RecordingTransport(long status = 200) : status_(status) {}
    usage_analytics::Transport AsTransport() {
        return [this](const std::string& url, const std::string& body, long) {
            std::lock_guard<std::mutex> lock(mutex_);
            urls_.push_back(url);
            batches_.push_back(DecodeBody(body));
            threads_.push_back(std::this_thread::get_id());
            if (onSend_) onSend_();
            return usage_analytics::SendOutcome{status_, status_ == 200 ? "" : "refused"};
        };
    }
    void SetStatus(long status) {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = status;
    }
    void OnSend(std::function<void()> f) { onSend_ = std::move(f); }
    std::vector<std::string> Batches() {
        std::lock_guard<std::mutex> lock(mutex_);
        return batches_;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }
    // Every record of every batch, in sending order.
    std::vector<std::string> Records() {
        std::vector<std::string> all;
        for (const std::string& b : Batches())
            for (std::string& r : SplitRecords(b)) all.push_back(std::move(r));
        return all;
    }

private:
    std::mutex mutex_;
    long status_;
    std::vector<std::string> urls_;
    std::vector<std::string> batches_;
    std::vector<std::thread::id> threads_;
    std::function<void()> onSend_;
};

// Collects the SDK's diagnostic lines for the life of the object.
class ErrorLines {
public:
    ErrorLines() {
        usage_analytics::SetErrorSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~ErrorLines() { usage_analytics::SetErrorSink({}); }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Every SDK test starts and ends with no instance and no successful send on record.
class SdkTest : public ::testing::Test {
protected:
    void SetUp() override {
        usage_analytics::Sdk::Shutdown();
        usage_analytics::SetLastSendSucceeded(false);
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override { usage_analytics::Sdk::Shutdown(); }
};

}  // namespace analytics_test
