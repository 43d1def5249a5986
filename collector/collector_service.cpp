#include "collector/collector_service.h"

#include <algorithm>
#include <cstdlib>

#include "analytics/sdk/batch_codec.h"
#include "collector/batch_parser.h"
#include "collector/json_text.h"

namespace collector {

namespace {

constexpr std::size_t kBodyReserveBytes = 64 * 1024;

Answer Error(int status, std::string_view text) {
    return {status, "{\"error\":" + JsonQuote(text) + "}"};
}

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

}  // namespace

Answer HandleBatch(std::string_view body, std::string_view project, BatchWriter& writer,
                   const ServiceOptions& options) {
    if (body.size() > options.maxBodyBytes) return Error(413, "the body is larger than this collector takes");
    std::string json;
    const auto decoded = usage_analytics::DecodeBatchBody(body, json, options.maxBatchBytes);
    if (decoded == usage_analytics::BatchBodyStatus::kTooLarge)
        return Error(413, usage_analytics::BatchBodyStatusText(decoded));
    if (decoded != usage_analytics::BatchBodyStatus::kOk)
        return Error(400, usage_analytics::BatchBodyStatusText(decoded));
    ParsedBatch batch;
    const BatchVerdict verdict = ParseBatch(json, project, batch);
    if (verdict != BatchVerdict::kOk) {
        Answer answer = Error(400, BatchVerdictText(verdict));
        if (!batch.problems.empty())
            answer.body.insert(answer.body.size() - 1,
                               ",\"problems\":[" + JsonQuote(batch.problems.front()) + "]");
        return answer;
    }
    const std::size_t valid = batch.rows.size();
    if (valid == 0) return FromWrite({WriteResult::kStored, 0, ""}, 0, batch);
    return FromWrite(writer.Write(std::move(batch.rows), options.commitWait), valid, batch);
}

Answer HandleHealth(BatchWriter& writer, const ServiceOptions& options) {
    const WriteOutcome outcome = writer.Write({}, options.commitWait);
    if (outcome.result != WriteResult::kStored) return Error(503, outcome.error);
    return {200, "{\"store\":\"ok\"}"};
}

void MountService(httplib::Server& server, BatchWriter& writer, const ServiceOptions& options) {
    server.set_payload_max_length(options.maxBodyBytes);
    // The body is read through a receiver, so the server does not also split the form into
    // parameters (the batch is decoded once, here).
    server.Post("/sa", [&writer, options](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
        // Room for the announced body up front, so it is not copied as it grows (a batch is a
        // few kilobytes; a larger announcement gets no more than kBodyReserveBytes ahead).
        const std::size_t announced =
            std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
        std::string body;
        body.reserve(std::min({announced, options.maxBodyBytes, kBodyReserveBytes}));
        bool exceeded = false;
        const bool read = reader([&](const char* data, std::size_t length) {
            exceeded = body.size() + length > options.maxBodyBytes;
            if (exceeded) return false;
            body.append(data, length);
            return true;
        });
        const bool tooLarge = exceeded || announced > options.maxBodyBytes;
        Answer answer;
        if (tooLarge)
            answer = Error(413, "the body is larger than this collector takes");
        else if (!read)
            answer = Error(400, "the body could not be read");
        else
            answer = HandleBatch(body, req.get_param_value("project"), writer, options);
        res.status = answer.status;
        res.set_content(answer.body, "application/json");
    });
    server.Get("/healthz", [&writer, options](const httplib::Request&, httplib::Response& res) {
        const Answer answer = HandleHealth(writer, options);
        res.status = answer.status;
        res.set_content(answer.body, "application/json");
    });
}

}  // namespace collector
