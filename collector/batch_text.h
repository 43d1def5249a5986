#pragma once
// A posted batch as the collector keeps it: the JSON text its records are read from, and the
// form in which the embedded store keeps the whole batch once (its rows point into it).
#include <memory>
#include <string>
#include <string_view>

namespace collector {

struct BatchText {
    std::string json;  // the batch text (a JSON array of records)
    // The batch text as a zlib stream (RFC 1950), made from the gzip stream it arrived in without
    // compressing it again; empty when the batch is kept as its plain text (it came with gzip=0,
    // or its gzip stream had a form this does not rewrite, or packing would not make it smaller).
    std::string packed;
};

// The zlib stream of `json`, rewrapped from the single-member gzip stream (RFC 1952) it was
// inflated from: the same deflate data under a zlib header and json's Adler-32. Empty when the
// gzip header cannot be read or the result is not smaller than json.
std::string ZlibFromGzip(std::string_view gzip, std::string_view json);

// Inflates a zlib stream made by ZlibFromGzip back into exactly `size` bytes; false when it is
// not one, or does not hold exactly that many.
bool InflateZlib(std::string_view packed, std::size_t size, std::string& out);

}  // namespace collector
