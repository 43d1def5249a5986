// A posted batch as any client may send it to the collector: form field, URL and Base64
// decoding, gzip with its output cap, the JSON check and the split into records. Every record
// given back is the text of one JSON object.
#include <string>
#include <vector>

#include "analytics/sdk/batch_codec.h"
#include "fuzz/fuzz_support.h"
#include "tools/demo-server/collector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> records;
    std::string reason;
    if (DecodeBatch(body, records, reason)) {
        for (const std::string& record : records)
            FUZZ_CHECK(!record.empty() && record.front() == '{' && record.back() == '}');
    } else {
        FUZZ_CHECK(!reason.empty());
    }
    usage_analytics::JsonArrayElements(body);  // any text at all, never a read out of bounds
    return 0;
}
