#pragma once
// The collector's HTTP face: POST /sa takes the installer's batches, GET /healthz tells whether
// the store answers. Answers are small JSON objects.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "collector/batch_writer.h"
#include "collector/http_loop.h"

namespace collector {

struct ServiceOptions {
    std::size_t maxBodyBytes = 1024 * 1024;       // a larger body is answered 413
    std::size_t maxBatchBytes = 8 * 1024 * 1024;  // the decoded batch text; more is answered 413
    std::chrono::milliseconds commitWait{30000};  // a batch not committed by then is answered 503
    bool packBatches = true;                      // make BatchText::packed (the store keeps it)
};

struct Answer {
    int status = 200;
    std::string body;  // JSON
};

// One posted batch, from form body to commit:
//   200 {"stored":N,"duplicates":D,"refused":R[,"problems":[...]]} once the valid records are
//       committed (duplicates: valid records stored before; refused: invalid records, which
//       are dropped);
//   400 {"error":...} for a body that is not a batch, or a batch without a valid record;
//   413 for a batch text larger than the cap (a gzip stream that inflates past it included);
//   503 when the store fails, is unreachable or the collector is stopping (the HTTP loop gives
//       it too when the commit takes longer than commitWait): nothing of the batch may be
//       taken as stored, and the sender keeps it.
// `reply` is called once with the answer: at once for a batch that needs no commit, else on
// the writer's thread once the commit is done.
void SubmitBatch(std::string_view body, std::string_view project, BatchWriter& writer,
                 const ServiceOptions& options, std::function<void(const Answer&)> reply);

// GET /healthz: 200 {"store":"ok"} when the store answers through the writer, else 503;
// `reply` as above.
void SubmitHealth(BatchWriter& writer, std::function<void(const Answer&)> reply);

// The HTTP loop's handler: POST /sa and GET /healthz as above, 404 for other paths, 405 for
// other methods on these.
HttpHandler ServiceHandler(BatchWriter& writer, const ServiceOptions& options);

}  // namespace collector
