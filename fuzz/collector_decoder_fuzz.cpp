// The publisher's collector's decoder: a posted form body through the analytics codec (form
// field, URL and Base64 decoding, gzip with its output cap) and the record checks, as a
// request brings it. Either the body is refused, or every row comes from a record the checks
// accepted: an identity of 1 to 255 bytes, a time in range, its day, and the record's own text.
// A gzip stream the codec accepted, rewrapped as the embedded store keeps it, inflates back to
// the very batch text.
#include <string>

#include "analytics/sdk/batch_codec.h"
#include "collector/batch_parser.h"
#include "collector/batch_text.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    constexpr std::size_t kCap = 1 << 20;
    std::string json;
    std::string gzip;
    const auto status = usage_analytics::DecodeBatchBody(body, json, kCap, &gzip);
    FUZZ_CHECK(json.size() <= kCap);
    if (status == usage_analytics::BatchBodyStatus::kOk && !gzip.empty()) {
        const std::string packed = collector::ZlibFromGzip(gzip, json);
        std::string back;
        FUZZ_CHECK(packed.empty() || (packed.size() < json.size() &&
                                      collector::InflateZlib(packed, json.size(), back) && back == json));
    }
    // The body itself as a batch text too, so the parser meets the fuzzer's bytes directly.
    for (const std::string* text : {static_cast<const std::string*>(&json), &body}) {
        if (text == &json && status != usage_analytics::BatchBodyStatus::kOk) continue;
        collector::ParsedBatch batch;
        const collector::BatchVerdict verdict = collector::ParseBatch(*text, "pc", batch);
        if (verdict != collector::BatchVerdict::kOk) {
            FUZZ_CHECK(batch.rows.empty() || verdict == collector::BatchVerdict::kNoValidRecord);
            continue;
        }
        for (const collector::EventRow& row : batch.rows) {
            FUZZ_CHECK(!row.distinctId.empty() && row.distinctId.size() <= collector::kMaxIdentityBytes);
            FUZZ_CHECK(row.timeMs >= collector::kEarliestTimeMs && row.timeMs < collector::kLatestTimeMs);
            FUZZ_CHECK(row.day == collector::UtcDay(row.timeMs) && row.day.size() == 10);
            FUZZ_CHECK(!row.raw.empty() && row.raw.front() == '{' && row.raw.back() == '}');
            FUZZ_CHECK(text->find(row.raw) != std::string::npos);
        }
    }
    return 0;
}
