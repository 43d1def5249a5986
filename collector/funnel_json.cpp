/*
 * Writes a FunnelReport as one JSON object with its keys in a fixed order, one top-level key per
 * line. Each helper builds one array or object by joining strings, putting a comma before every
 * element except the first; texts go through JsonQuote and fractional values through JsonNumber.
 * Missing values are written as null: a missing conversion, the open last histogram bound, an
 * unset range end or an unset product.
 */
#include "collector/funnel_output.h"
#include "collector/json_text.h"

namespace collector {

namespace {

std::string Steps(const std::vector<StepFigure>& steps, bool withConversion) {
    std::string out = "[";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const StepFigure& s = steps[i];
        out += std::string(i ? "," : "") + "{\"name\":" + JsonQuote(s.name) +
               ",\"text\":" + JsonQuote(s.text) + ",\"devices\":" + std::to_string(s.devices);
        // Only the chained main steps carry a conversion; a negative one (the first step, or a
        // previous step with no devices) becomes null.
        if (withConversion)
            out += ",\"conversion\":" + (s.conversion < 0 ? "null" : JsonNumber(s.conversion));
        out += "}";
    }
    return out + "]";
}

std::string Split(const std::vector<SplitRow>& rows) {
    std::string out = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out += std::string(i ? "," : "") + "{\"value\":" + JsonQuote(rows[i].value) +
               ",\"devices\":" + std::to_string(rows[i].devices) + ",\"steps\":{";
        // steps is an object keyed by step name in kMainFunnel order, such as
        // {"started":120,...,"opened_product":40}.
        for (std::size_t k = 0; k < kMainSteps; ++k)
            out += std::string(k ? "," : "") + JsonQuote(kMainFunnel[k].name) + ":" +
                   std::to_string(rows[i].steps[k]);
        out += "}}";
    }
    return out + "]";
}

std::string Failures(const std::vector<FailureFigure>& failures) {
    std::string out = "[";
    for (std::size_t i = 0; i < failures.size(); ++i) {
        const FailureFigure& f = failures[i];
        out += std::string(i ? "," : "") + "{\"phase\":" + JsonQuote(f.phase) +
               ",\"reason\":" + JsonQuote(f.reason) + ",\"devices\":" + std::to_string(f.devices) +
               ",\"events\":" + std::to_string(f.events) + "}";
    }
    return out + "]";
}

std::string Seconds(const DownloadSeconds& d) {
    // count, median and p90 come before the bucket list; median and p90 are 0 when no download
    // time was recorded.
    std::string out = "{\"count\":" + std::to_string(d.count) + ",\"median\":" + JsonNumber(d.median) +
                      ",\"p90\":" + JsonNumber(d.p90) + ",\"histogram\":[";
    for (std::size_t i = 0; i < d.histogram.size(); ++i) {
        const HistogramBucket& b = d.histogram[i];
        out += std::string(i ? "," : "") + "{\"from\":" + JsonNumber(b.from) +
               ",\"to\":" + (b.to < 0 ? "null" : JsonNumber(b.to)) +
               ",\"downloads\":" + std::to_string(b.downloads) + "}";
    }
    return out + "]}";
}

// An empty filter field means no limit and is written as null rather than as an empty string.
std::string OrNull(const std::string& text) {
    return text.empty() ? "null" : JsonQuote(text);
}

}  // namespace

std::string FunnelJson(const FunnelReport& r) {
    std::string out = "{\n";
    out += "\"range\":{\"from\":" + OrNull(r.filter.fromDay) + ",\"to\":" + OrNull(r.filter.toDay) +
           ",\"product\":" + OrNull(r.filter.productId) + "},\n";
    out += "\"events\":" + std::to_string(r.events) + ",\n";
    out += "\"devices\":" + std::to_string(r.devices) + ",\n";
    out += "\"steps\":" + Steps(r.steps, true) + ",\n";
    out += "\"clicks\":" + Steps(r.clicks, false) + ",\n";
    out += "\"failures\":" + Failures(r.failures) + ",\n";
    out += "\"download_seconds\":" + Seconds(r.downloadSeconds) + ",\n";
    out += "\"crashes\":{\"devices\":" + std::to_string(r.crashDevices) +
           ",\"events\":" + std::to_string(r.crashEvents) + "},\n";
    out += "\"by_day\":" + Split(r.byDay) + ",\n";
    out += "\"by_version\":" + Split(r.byVersion) + ",\n";
    out += "\"by_download_type\":" + Split(r.byDownloadType) + ",\n";
    out += "\"by_os\":" + Split(r.byOs) + "\n}\n";
    return out;
}

}  // namespace collector
