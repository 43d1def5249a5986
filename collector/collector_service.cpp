/*
 * Routes HTTP requests to a store behind one BatchWriter and builds their JSON answers. A posted
 * batch is size-checked, decoded, parsed and optionally repacked on the request's thread by
 * CheckBatch; only a batch with valid rows reaches the writer, and the answer is built in the
 * writer's callback from its outcome. The ParsedBatch is held through a shared_ptr captured by
 * that callback, so its refused count and problems outlive SubmitBatch until the writer answers. A
 * health check submits an empty row set, which the writer turns into a store ping.
 */
#include "collector/collector_service.h"

#include <memory>

#include "analytics/sdk/batch_codec.h"
#include "collector/batch_parser.h"
#include "collector/json_text.h"

namespace collector {

namespace {

// JsonQuote keeps any text, such as a store message with quotes in it, a valid JSON string.
Answer Error(int status, std::string_view text) {
    return {status, "{\"error\":" + JsonQuote(text) + "}"};
}

// Duplicates are the valid rows the store did not insert: 30 valid with 27 inserted gives 3; any
// outcome other than kStored becomes a 503 carrying the writer's error.
Answer FromWrite(const WriteOutcome& outcome, std::size_t valid, const ParsedBatch& batch) {
    if (outcome.result != WriteResult::kStored) return Error(503, outcome.error);
    std::string body = "{\"stored\":" + std::to_string(outcome.inserted) +
                       ",\"duplicates\":" + std::to_string(valid - outcome.inserted) +
                       ",\"refused\":" + std::to_string(batch.refused);
    if (!batch.problems.empty()) {
        body += ",\"problems\":[";
        for (std::size_t i = 0; i < batch.problems.size(); ++i)
            body += (i ? "," : "") + JsonQuote(batch.problems[i]);
        body += "]";
    }
    return {200, body + "}"};
}

Answer HealthAnswer(const WriteOutcome& outcome) {
    if (outcome.result != WriteResult::kStored) return Error(503, outcome.error);
    return {200, "{\"store\":\"ok\"}"};
}

// Decodes and checks a posted batch: false with its answer when nothing needs storing.
bool CheckBatch(std::string_view body, std::string_view project, const ServiceOptions& options,
                ParsedBatch& batch, Answer& answer) {
    // Checked before decoding, so an oversized body costs no inflation.
    if (body.size() > options.maxBodyBytes) {
        answer = Error(413, "the body is larger than this collector takes");
        return false;
    }
    // Shared with the rows, whose raw texts are views into it.
    auto text = std::make_shared<BatchText>();
    std::string gzip;
    const auto decoded = usage_analytics::DecodeBatchBody(body, text->json, options.maxBatchBytes, &gzip);
    if (decoded != usage_analytics::BatchBodyStatus::kOk) {
        // Only kTooLarge maps to 413; every other decode failure is the sender's malformed body,
        // 400.
        const int status = decoded == usage_analytics::BatchBodyStatus::kTooLarge ? 413 : 400;
        answer = Error(status, usage_analytics::BatchBodyStatusText(decoded));
        return false;
    }
    const BatchVerdict verdict = ParseBatch(text, project, batch);
    if (verdict != BatchVerdict::kOk) {
        answer = Error(400, BatchVerdictText(verdict));
        // The first problem goes in before the error object's closing brace, giving
        // {"error":"...","problems":["record 3: ..."]}.
        if (!batch.problems.empty())
            answer.body.insert(answer.body.size() - 1,
                               ",\"problems\":[" + JsonQuote(batch.problems.front()) + "]");
        return false;
    }
    // A valid empty array is answered 200 here without the writer, which would otherwise take an
    // empty row set for a health check and ping the store.
    if (batch.rows.empty()) {
        answer = FromWrite({WriteResult::kStored, 0, ""}, 0, batch);
        return false;
    }
    // The form the embedded store keeps the batch in, made here on the thread that read the
    // request rather than in the one writer.
    if (options.packBatches && !gzip.empty()) text->packed = ZlibFromGzip(gzip, text->json);
    return true;
}

}  // namespace

void SubmitBatch(std::string_view body, std::string_view project, BatchWriter& writer,
                 const ServiceOptions& options, std::function<void(const Answer&)> reply) {
    auto batch = std::make_shared<ParsedBatch>();
    Answer answer;
    if (!CheckBatch(body, project, options, *batch, answer)) return reply(answer);
    // Counted before the rows are moved out, since the moved-from vector's size is not to be
    // relied on.
    const std::size_t valid = batch->rows.size();
    writer.Submit(std::move(batch->rows),
                  [batch, valid, reply = std::move(reply)](const WriteOutcome& outcome) {
                      reply(FromWrite(outcome, valid, *batch));
                  });
}

void SubmitHealth(BatchWriter& writer, std::function<void(const Answer&)> reply) {
    writer.Submit({},
                  [reply = std::move(reply)](const WriteOutcome& outcome) { reply(HealthAnswer(outcome)); });
}

HttpHandler ServiceHandler(BatchWriter& writer, const ServiceOptions& options) {
    // The writer is held by reference, so it must outlive the loop; main declares it first, so it
    // is destroyed after the loop.
    return [&writer, options](HttpRequest& request, HttpReply reply) {
        const auto send = [reply](const Answer& answer) { reply.Send(answer.status, answer.body); };
        if (request.path == "/sa" && request.method == "POST") {
            SubmitBatch(request.body, request.Param("project"), writer, options, send);
        } else if (request.path == "/healthz" && request.method == "GET") {
            SubmitHealth(writer, send);
        } else if (request.path == "/sa" || request.path == "/healthz") {
            send(Error(405, "this path takes another method"));
        } else {
            send(Error(404, "no such path"));
        }
    };
}

}  // namespace collector
