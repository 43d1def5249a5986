/*
 * Packs telemetry records into a form-encoded upload body and unpacks such bodies again. Sending
 * joins records into a JSON array, gzips it, then Base64- and URL-encodes it into data_list with a
 * gzip flag; DecodeBatchBody reverses each step through FormField, UrlDecode, Base64Decode and
 * GzipInflate under a cap on the JSON size, and JsonArrayElements splits the array back into
 * record texts. The decoders clear their outputs first and report failure by return value.
 */
#include "analytics/sdk/batch_codec.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "analytics/sdk/json_text.h"

namespace usage_analytics {

// Records are inserted as they are, so each must already be a JSON value; no records gives "[]".
std::string JoinBatch(const std::vector<std::string>& records) {
    std::string out = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i) out.push_back(',');
        out += records[i];
    }
    out.push_back(']');
    return out;
}

bool GzipCompress(const std::string& input, std::string& out) {
    constexpr std::size_t kChunk = 32768;
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    // Level 9; windowBits 31 (15 plus 16) makes zlib write a gzip header and trailer instead of a
    // zlib wrapper.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        ReportError("deflateInit2 failed while compressing.");
        return false;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    out.clear();
    char buffer[kChunk];
    int result;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = kChunk;
        result = deflate(&stream, Z_FINISH);
        // Z_BUF_ERROR only means no progress was possible in this call, so it is let through; any
        // other error leaves the loop short of Z_STREAM_END.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) break;
        out.append(buffer, kChunk - stream.avail_out);
    } while (result != Z_STREAM_END);
    if (result != Z_STREAM_END) {
        ReportError("Exception during zlib compression: (" + std::to_string(result) + ") " +
                    (stream.msg ? stream.msg : ""));
        deflateEnd(&stream);
        return false;
    }
    deflateEnd(&stream);
    return true;
}

InflateResult GzipInflate(std::string_view input, std::string& out, std::size_t maxOutput) {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    out.clear();
    // windowBits 31 accepts only gzip-wrapped input, the form GzipCompress writes.
    if (inflateInit2(&stream, 31) != Z_OK) return InflateResult::kCorrupt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    // The output grows by doubling from a guess, never past the cap; inflate writes into it
    // directly. Once the cap is full, one more byte of room tells a stream that ends there from
    // one that goes on.
    std::size_t used = 0;
    // Example: 1000 input bytes under a 10000-byte cap start at 4096 (4000 is below the floor),
    // double to 8192, then stop at 10000.
    out.resize(std::min(maxOutput, std::max<std::size_t>(input.size() * 4, 4096)));
    int result = Z_OK;
    char probe = 0;
    while (true) {
        const bool full = used == out.size();
        if (full && out.size() == maxOutput) {
            stream.next_out = reinterpret_cast<Bytef*>(&probe);
            stream.avail_out = 1;
            result = inflate(&stream, Z_NO_FLUSH);
            // The probe is reached only after a call filled the cap and returned Z_OK; if it still
            // writes a byte, the output would exceed the cap.
            if (stream.avail_out == 0) result = Z_MEM_ERROR;  // there is more than the cap
            break;
        }
        if (full) out.resize(std::min(maxOutput, out.size() * 2));
        // avail_out is a uInt, so one call is given at most 1 GiB of room.
        const std::size_t room = std::min<std::size_t>(out.size() - used, 1u << 30);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        stream.avail_out = static_cast<uInt>(room);
        result = inflate(&stream, Z_NO_FLUSH);
        used += room - stream.avail_out;
        if (result != Z_OK) break;
        // Room left over with no input left means the stream stopped before its end; result is
        // still Z_OK, which maps to kCorrupt below.
        if (stream.avail_out != 0 && stream.avail_in == 0) break;  // input ended early
    }
    inflateEnd(&stream);
    out.resize(used);
    if (result == Z_MEM_ERROR) return InflateResult::kTooLarge;
    // Bytes left after the gzip stream, such as a second member, also count as corrupt.
    return result == Z_STREAM_END && stream.avail_in == 0 ? InflateResult::kOk : InflateResult::kCorrupt;
}

bool GzipDecompress(const std::string& input, std::string& out, std::size_t maxOutput) {
    return GzipInflate(input, out, maxOutput) == InflateResult::kOk;
}

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each 3 bytes give 4 characters; a 1- or 2-byte tail is zero-filled and padded with '='. Example:
// "Ma" is 0x4D6100, split into 19, 22 and 4, giving "TWE=".
std::string Base64Encode(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest) {
        unsigned v = p[i] << 16;
        if (rest == 2) v |= p[i + 1] << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

namespace {

// The value of each Base64 character; -1 for every other byte.
struct Base64Values {
    signed char value[256];
    // The loops mark every byte invalid, then give each of the 64 alphabet characters its index.
    Base64Values() : value() {
        for (int i = 0; i < 256; ++i) value[i] = -1;
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    }
};

}  // namespace

bool Base64Decode(std::string_view text, std::string& out) {
    static const Base64Values kValues;
    out.clear();
    // Only padded input is accepted; an empty text decodes to nothing and succeeds.
    if (text.size() % 4 != 0) return false;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        // Padding is honoured only in the last group, and '=' anywhere else has value -1 and
        // fails; "TWE=" gives pad 1 and two bytes.
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            int d = 0;
            if (k < 4 - pad) {
                d = kValues.value[static_cast<unsigned char>(text[i + k])];
                if (d < 0) return false;
            }
            // Padded positions shift in zero bits, so v always holds 24 bits and the bytes are
            // taken from its top.
            v = (v << 6) | static_cast<unsigned>(d);
        }
        out.push_back(static_cast<char>((v >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(v & 0xFF));
    }
    return true;
}

std::string UrlEncode(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        // Letters, digits and - . _ ~ pass through; everything else, including Base64's '+', '/'
        // and '=', becomes %XX in upper-case hex.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

bool UrlDecode(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // A '%' needs two more characters: "%4" at the end fails, while "%41" gives "A".
            if (i + 2 >= text.size()) return false;
            const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return true;
}

bool BuildBatchBody(const std::string& batchJson, std::string& body) {
    std::string compressed;
    if (!GzipCompress(batchJson, compressed)) return false;
    body = "data_list=" + UrlEncode(Base64Encode(compressed)) + "&gzip=1";
    return true;
}

std::string BuildPlainBatchBody(const std::string& batchJson) {
    return "data_list=" + UrlEncode(Base64Encode(batchJson)) + "&gzip=0";
}

const char* BatchBodyStatusText(BatchBodyStatus status) {
    switch (status) {
        case BatchBodyStatus::kOk:
            return "ok";
        case BatchBodyStatus::kNoDataList:
            return "no data_list field";
        case BatchBodyStatus::kBadGzipFlag:
            return "the gzip field is neither 1 nor 0";
        case BatchBodyStatus::kBadEncoding:
            return "data_list is not URL-encoded Base64";
        case BatchBodyStatus::kBadGzip:
            return "data_list is not a gzip stream";
        case BatchBodyStatus::kTooLarge:
            return "the batch is larger than this collector takes";
    }
    return "unknown";
}

// Splits on '&' and compares the text before the first '=' with name, and the first match wins. A
// pair without '=' matches when it equals name and gives an empty value. Because the loop runs
// while start <= size, an empty body still checks one empty pair. value is untouched when nothing
// matches.
bool FormField(std::string_view body, std::string_view name, std::string_view& value) {
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view pair = body.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
            return true;
        }
        start = end + 1;
    }
    return false;
}

BatchBodyStatus DecodeBatchBody(std::string_view body, std::string& batchJson, std::size_t maxJsonBytes,
                                std::string* gzipStream) {
    batchJson.clear();
    if (gzipStream) gzipStream->clear();
    // A body without a gzip field is read as uncompressed, because FormField leaves the "0"
    // default in place.
    std::string_view encoded, gzip = "0";
    if (!FormField(body, "data_list", encoded)) return BatchBodyStatus::kNoDataList;
    FormField(body, "gzip", gzip);
    if (gzip != "1" && gzip != "0") return BatchBodyStatus::kBadGzipFlag;
    std::string base64, packed;
    if (!UrlDecode(encoded, base64) || !Base64Decode(base64, packed)) return BatchBodyStatus::kBadEncoding;
    if (gzip == "0") {
        if (packed.size() > maxJsonBytes) return BatchBodyStatus::kTooLarge;
        batchJson = std::move(packed);
        return BatchBodyStatus::kOk;
    }
    switch (GzipInflate(packed, batchJson, maxJsonBytes)) {
        case InflateResult::kOk:
            // The compressed bytes are handed back only when they inflated cleanly.
            if (gzipStream) *gzipStream = std::move(packed);
            return BatchBodyStatus::kOk;
        case InflateResult::kTooLarge:
            return BatchBodyStatus::kTooLarge;
        case InflateResult::kCorrupt:
            break;
    }
    return BatchBodyStatus::kBadGzip;
}

// Returns views into json, so json must outlive the result. An element begins at the first
// non-blank, non-comma character at depth 0 after the first '[' and ends at the next top-level ','
// or ']', with trailing blanks trimmed. Example: [ {"a":[1,2]} , 2 ] gives {"a":[1,2]} and 2.
std::vector<std::string_view> JsonArrayElements(std::string_view json) {
    std::vector<std::string_view> elements;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t i = json.find('[');
    if (i == std::string_view::npos) return elements;
    int depth = 0;
    bool inString = false, escaped = false;
    std::size_t start = std::string_view::npos;
    auto close = [&](std::size_t end) {
        while (end > start && blank(json[end - 1])) --end;
        if (start != std::string_view::npos && end > start)
            elements.push_back(json.substr(start, end - start));
        start = std::string_view::npos;
    };
    for (++i; i < json.size(); ++i) {
        const char c = json[i];
        // Inside a string only escapes and the closing quote matter, so brackets and commas in
        // text are ignored.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (depth == 0 && start == std::string_view::npos && !blank(c) && c != ',' && c != ']') start = i;
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == '}' || (c == ']' && depth > 0)) {
            --depth;
        } else if (depth == 0 && (c == ',' || c == ']')) {
            close(i);
            if (c == ']') break;
        }
    }
    return elements;
}

}  // namespace usage_analytics
