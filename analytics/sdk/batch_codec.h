#pragma once
// What one flush puts on the wire, built as plain data: the JSON array of records, gzipped
// (level 9, window bits 31), Base64-encoded, URL-encoded and wrapped as a form body. The
// decoding direction (DecodeBatchBody) is what every receiver of batches uses: the publisher's
// collector, the demo server and the tests.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace usage_analytics {

// "[" r1 "," r2 ... "]"
std::string JoinBatch(const std::vector<std::string>& records);

// False (with the diagnostic line) when zlib refuses; out is then unspecified.
bool GzipCompress(const std::string& input, std::string& out);
enum class InflateResult {
    kOk,
    kCorrupt,   // not exactly one complete gzip stream
    kTooLarge,  // the inflated bytes would pass the cap
};
// Inflates one gzip stream. The output never holds, and never allocates room for, more than
// maxOutput bytes: a small body that inflates to gigabytes stops at the cap.
InflateResult GzipInflate(std::string_view input, std::string& out, std::size_t maxOutput);
// The same as a yes/no: false on corrupt data or when the result would pass maxOutput bytes.
bool GzipDecompress(const std::string& input, std::string& out, std::size_t maxOutput);

std::string Base64Encode(const std::string& bytes);
// Standard alphabet with "=" padding; false on any other character or a bad length.
bool Base64Decode(std::string_view text, std::string& out);

// Letters, digits, "-", ".", "_", "~" stay; every other byte becomes %XX (upper case).
std::string UrlEncode(const std::string& bytes);
// %XX and "+" (space) decoded; false on a malformed escape.
bool UrlDecode(std::string_view text, std::string& out);

// "data_list=" + UrlEncode(Base64Encode(gzip(batch))) + "&gzip=1"; false when compression fails.
bool BuildBatchBody(const std::string& batchJson, std::string& body);
// "data_list=" + UrlEncode(Base64Encode(batch)) + "&gzip=0": the uncompressed form of the body.
std::string BuildPlainBatchBody(const std::string& batchJson);

// What decoding a posted body found.
enum class BatchBodyStatus {
    kOk,
    kNoDataList,   // the form has no "data_list" field
    kBadGzipFlag,  // "gzip" is there but neither "1" nor "0"
    kBadEncoding,  // "data_list" is not URL-encoded Base64
    kBadGzip,      // gzip=1 and the bytes are not one complete gzip stream
    kTooLarge,     // the batch text would pass the caller's cap
};
// A short English text for the status, fit for an HTTP answer.
const char* BatchBodyStatusText(BatchBodyStatus status);

// The inverse of BuildBatchBody and BuildPlainBatchBody: the batch text (normally a JSON array)
// carried by a form body "data_list=...&gzip=1|0" (fields in any order; a missing "gzip" means
// 0). The batch text never grows beyond maxJsonBytes, however small the body. With gzipStream,
// the gzip stream the text was inflated from is kept there (empty for gzip=0).
BatchBodyStatus DecodeBatchBody(std::string_view body, std::string& batchJson, std::size_t maxJsonBytes,
                                std::string* gzipStream = nullptr);

// The value of one field of a form body ("a=1&b=2"), still URL-encoded; false when missing.
bool FormField(std::string_view body, std::string_view name, std::string_view& value);

// The texts of the top-level elements of a JSON array, each exactly as written (blanks around
// them left out). The text must be one a JSON parser has accepted as an array: nothing here is
// validated.
std::vector<std::string_view> JsonArrayElements(std::string_view json);

}  // namespace usage_analytics
