#pragma once
// A decoded batch (the JSON text the installer's form body carries) checked record by record
// and turned into rows for the store.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collector/event_row.h"

namespace collector {

// The SDK sends at most 30 records a batch; the other caps only stop runaway or hostile senders.
constexpr std::size_t kSdkBatchRecords = 30;
constexpr std::size_t kMaxRecordsPerBatch = 1000;
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
// The longest identity the SDK sends ("distinct_id"), and the longest string value.
constexpr std::size_t kMaxIdentityBytes = 255;
constexpr std::size_t kMaxStringBytes = 8192;
// Records dated outside these years are refused (they cannot be a real event time).
constexpr int64_t kEarliestTimeMs = 946684800000LL;  // 2000-01-01
constexpr int64_t kLatestTimeMs = 4102444800000LL;   // 2100-01-01

enum class BatchVerdict {
    kOk,              // rows holds the valid records (possibly none: an empty batch)
    kNotJson,         // the text is not JSON (or not UTF-8)
    kNotArray,        // JSON, but not an array
    kTooManyRecords,  // more than kMaxRecordsPerBatch elements
    kNoValidRecord,   // a non-empty array of which no element is a valid record
};
const char* BatchVerdictText(BatchVerdict verdict);

struct ParsedBatch {
    std::vector<EventRow> rows;         // the valid records, in batch order
    std::size_t refused = 0;            // elements that are not valid records
    std::vector<std::string> problems;  // why, for the first few refused ("record 3: ...")
};

// Checks every element of the batch: an object with "type" (one of the SDK's six), a
// "distinct_id" of 1 to 255 bytes, an integer "_track_id", an integer "time" in range, an
// object "properties", an "event" name for the track types, and only strings without NUL
// characters where the columns are taken from. `project` is the request's "project" query.
// The rows' raw texts are views into the batch's JSON text, which they share.
BatchVerdict ParseBatch(std::shared_ptr<const BatchText> batch, std::string_view project, ParsedBatch& out);
inline BatchVerdict ParseBatch(const std::string& json, std::string_view project, ParsedBatch& out) {
    return ParseBatch(std::make_shared<const BatchText>(BatchText{json, {}}), project, out);
}

}  // namespace collector
