#pragma once
// The collector's HTTP face: POST /sa takes the installer's batches, GET /healthz tells whether
// the store answers. Answers are small JSON objects.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "collector/batch_writer.h"

namespace collector {

struct ServiceOptions {
    std::size_t maxBodyBytes = 1024 * 1024;       // a larger body is answered 413
    std::size_t maxBatchBytes = 8 * 1024 * 1024;  // the decoded batch text; more is answered 413
    std::chrono::milliseconds commitWait{30000};  // a batch not committed by then is answered 503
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
//   503 when the store fails, is unreachable, too slow or the collector is stopping:
//       nothing of the batch may be taken as stored, and the sender keeps it.
Answer HandleBatch(std::string_view body, std::string_view project, BatchWriter& writer,
                   const ServiceOptions& options);

// GET /healthz: 200 {"store":"ok"} when the store answers, else 503.
Answer HandleHealth(BatchWriter& writer, const ServiceOptions& options);

// Adds both routes to the server (before it listens), and its body cap.
void MountService(httplib::Server& server, BatchWriter& writer, const ServiceOptions& options);

}  // namespace collector
