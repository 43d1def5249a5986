#pragma once
// What one flush puts on the wire, built as plain data: the JSON array of records, gzipped
// (level 9, window bits 31), Base64-encoded, URL-encoded and wrapped as a form body. The
// decoding direction exists for the collector and for tests.
#include <string>
#include <vector>

namespace usage_analytics {

// "[" r1 "," r2 ... "]"
std::string JoinBatch(const std::vector<std::string>& records);

// False (with the diagnostic line) when zlib refuses; out is then unspecified.
bool GzipCompress(const std::string& input, std::string& out);
// Accepts a gzip stream; false on corrupt data or when the result would pass maxOutput bytes.
bool GzipDecompress(const std::string& input, std::string& out, std::size_t maxOutput);

std::string Base64Encode(const std::string& bytes);
// Standard alphabet with "=" padding; false on any other character or a bad length.
bool Base64Decode(const std::string& text, std::string& out);

// Letters, digits, "-", ".", "_", "~" stay; every other byte becomes %XX (upper case).
std::string UrlEncode(const std::string& bytes);
// %XX and "+" (space) decoded; false on a malformed escape.
bool UrlDecode(const std::string& text, std::string& out);

// "data_list=" + UrlEncode(Base64Encode(gzip(batch))) + "&gzip=1"; false when compression fails.
bool BuildBatchBody(const std::string& batchJson, std::string& body);

}  // namespace usage_analytics
