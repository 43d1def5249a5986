// The embedded store keeps each batch as a zlib stream rewrapped from the gzip stream it came
// in: whatever header fields the sender's gzip wrote, the rewrapped stream must inflate to the
// very batch text, with zlib's own uncompress (which the sqlite3 shell uses) as with ours.
#include "collector/batch_text.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

namespace collectortest {
namespace {

// A gzip stream of `text` with the header fields given (zlib writes each of them).
std::string Gzip(const std::string& text, const char* name, const char* comment, bool extra, bool headerCrc) {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    EXPECT_EQ(Z_OK, deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY));
    gz_header header;
    std::memset(&header, 0, sizeof header);
    std::string extraField = "ab\x02\x00xy";
    header.name = reinterpret_cast<Bytef*>(const_cast<char*>(name));
    header.comment = reinterpret_cast<Bytef*>(const_cast<char*>(comment));
    header.extra = extra ? reinterpret_cast<Bytef*>(extraField.data()) : Z_NULL;
    header.extra_len = extra ? static_cast<uInt>(extraField.size()) : 0;
    header.hcrc = headerCrc;
    EXPECT_EQ(Z_OK, deflateSetHeader(&stream, &header));
    std::string out(deflateBound(&stream, text.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

TEST(BatchText, GzipStreamsAreRewrappedAsZlibStreamsOfTheSameText) {
    std::string text = "[";
    for (int i = 0; i < 40; ++i)
        text += R"({"distinct_id":"dev-)" + std::to_string(i) + R"(","event":"安装成功"},)";
    text.back() = ']';
    struct Case {
        const char* name;
        const char* fileName;
        const char* comment;
        bool extra, headerCrc;
    };
    for (const Case& c : {Case{"bare header", nullptr, nullptr, false, false},
                          Case{"every optional field", "batch.json", "a comment", true, true},
                          Case{"empty name", "", nullptr, false, false}}) {
        SCOPED_TRACE(c.name);
        const std::string packed =
            collector::ZlibFromGzip(Gzip(text, c.fileName, c.comment, c.extra, c.headerCrc), text);
        ASSERT_FALSE(packed.empty());
        std::string zlibOut(text.size(), '\0');
        uLongf length = static_cast<uLongf>(zlibOut.size());
        ASSERT_EQ(Z_OK, uncompress(reinterpret_cast<Bytef*>(zlibOut.data()), &length,
                                   reinterpret_cast<const Bytef*>(packed.data()), packed.size()));
        EXPECT_EQ(text, zlibOut.substr(0, length));
        std::string ours;
        ASSERT_TRUE(collector::InflateZlib(packed, text.size(), ours));
        EXPECT_EQ(text, ours);
        // A size that is not the text's is refused, larger or smaller.
        EXPECT_FALSE(collector::InflateZlib(packed, text.size() + 1, ours));
        EXPECT_FALSE(collector::InflateZlib(packed, text.size() - 1, ours));
    }
}

TEST(BatchText, WhatCannotBeRewrappedIsKeptAsPlainText) {
    const std::string text = R"([{"distinct_id":"dev-1"}])";
    const std::string gzip = Gzip(text, nullptr, nullptr, false, false);
    std::string badMagic = gzip;
    badMagic[0] = 'x';
    std::string unendedName = Gzip(text, "name", nullptr, false, false).substr(0, 14);
    for (const std::string& input : {badMagic, unendedName, gzip.substr(0, 12), std::string()})
        EXPECT_EQ("", collector::ZlibFromGzip(input, text));
    // A text too short to gain from packing stays plain.
    EXPECT_EQ("", collector::ZlibFromGzip(Gzip("[]", nullptr, nullptr, false, false), "[]"));
}

}  // namespace
}  // namespace collectortest
