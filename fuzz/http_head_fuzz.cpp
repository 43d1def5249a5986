// A request head as any sender on the network may write it: whatever parses must name a method
// and an HTTP/1 version, a length only made of digits, and a path and query that together are
// the target as sent; the form decoding of the same bytes never grows them.
#include <string>

#include "collector/http_head.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(collector::FormDecode(text).size() <= text.size());
    collector::HttpHead head;
    if (!collector::ParseHttpHead(text, head)) return 0;
    FUZZ_CHECK(!head.method.empty() && head.method.find(' ') == std::string::npos);
    const std::string line = text.substr(0, text.find("\r\n"));
    const std::size_t after = head.method.size() + 1 + head.path.size();
    FUZZ_CHECK(line.compare(0, after, head.method + " " + head.path) == 0 && after < line.size());
    if (line[after] == '?') {
        FUZZ_CHECK(line.compare(after + 1, head.query.size(), head.query) == 0);
        FUZZ_CHECK(line.compare(after + 1 + head.query.size(), 7, " HTTP/1") == 0);
    } else {
        FUZZ_CHECK(head.query.empty() && line.compare(after, 7, " HTTP/1") == 0);
    }
    FUZZ_CHECK(head.hasLength || head.contentLength == 0);
    FUZZ_CHECK(head.contentLength < 1000000000000000000ULL);
    return 0;
}
