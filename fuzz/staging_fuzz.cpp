// The analytics staging file as a torn write, an edit or another program may leave it: the
// records it gives back go on the wire, and every batch sent must be one the collector accepts,
// with exactly the records that left the queue.
#include <string>
#include <vector>

#include "analytics/sdk/record_store.h"
#include "fuzz/fuzz_support.h"
#include "tools/demo-server/collector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string path =
        fuzz::WriteScratchFile("staging.jsonl", std::string_view(reinterpret_cast<const char*>(data), size));

    std::size_t sent = 0;
    auto transport = [&sent](const std::string&, const std::string& body, long) {
        std::vector<std::string> records;
        std::string reason;
        if (!DecodeBatch(body, records, reason))
            FUZZ_FAIL("the collector refused a batch of staged records: %s\n", reason.c_str());
        sent += records.size();
        return usage_analytics::SendOutcome{200, "ok"};
    };
    usage_analytics::RecordStore store(path, usage_analytics::BatchSender("http://127.0.0.1/sa", transport));
    store.Add("{\"event\":\"fresh\"}");
    store.FlushBatch();  // puts the staged records in front of the queue, sends the oldest
    const std::size_t first = sent;
    const std::size_t queued = store.Size();
    FUZZ_CHECK(first >= 1 && first <= usage_analytics::kBatchSize);
    FUZZ_CHECK(store.FlushAll());
    FUZZ_CHECK(store.Size() == 0 && sent == first + queued);
    return 0;
}
