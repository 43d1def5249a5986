/*
 * Renders a FunnelReport as one HTML page: a style block, summary cards, SVG bars for the funnel
 * steps and the window's clicks, a failure table, a download-time histogram, crash counts and four
 * split tables. Each helper returns a markup string, and FunnelHtml joins them in page order.
 * Texts that come from records (failure reasons, split values, the product id) pass through Html
 * before they are placed. Each figure carries a data-figure path built from the JSON's key names,
 * such as "by_os.2.steps.installed".
 */
#include <cstdio>

#include "collector/funnel_output.h"

namespace collector {

namespace {

// Kept inline so the page needs no other file; the print rules drop the margins and keep tables
// and charts from splitting across pages.
constexpr const char* kStyle = R"(
body{font-family:"DejaVu Sans","WenQuanYi Micro Hei",sans-serif;margin:24px auto;max-width:1180px;color:#1d2733;background:#fff}
h1{font-size:24px;margin:0 0 4px}h2{font-size:18px;margin:28px 0 8px;border-bottom:1px solid #d5dbe3;padding-bottom:4px}
.meta{color:#5b6776;font-size:13px}.cards{display:flex;gap:16px;margin:16px 0}
.card{border:1px solid #d5dbe3;border-radius:6px;padding:10px 16px;min-width:150px}
.card b{display:block;font-size:24px}.card span{color:#5b6776;font-size:12px}
table{border-collapse:collapse;width:100%;font-size:13px}th,td{text-align:left;padding:4px 8px;border-bottom:1px solid #e6eaef}
th{background:#f3f5f8}td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}
.zh{color:#5b6776}.bar{display:inline-block;height:8px;background:#3b7dd8;vertical-align:middle;margin-right:6px}
.empty{color:#8a94a3;font-style:italic}svg text{font-size:13px;fill:#1d2733}svg .sub{fill:#5b6776;font-size:12px}
@media print{body{margin:0;max-width:none}h2{break-after:avoid}table,svg{break-inside:avoid}}
)";

// Replaces &, <, > and the double quote with entities, so record text reads as text inside
// elements and double-quoted attributes; every other byte, UTF-8 included, is copied as it is.
std::string Html(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Rounds to the given number of decimals, so Fixed(12.345, 1) gives "12.3".
std::string Fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A negative ratio is the report's mark for no ratio (the first step, or a step whose previous
// step has no devices) and shows as a dash; 0.4567 shows as "45.7%".
std::string Percent(double ratio) {
    return ratio < 0 ? "–" : Fixed(ratio * 100, 1) + "%";
}

std::string Figure(const std::string& path, const std::string& shown) {
    return "<span data-figure=\"" + path + "\">" + shown + "</span>";
}

// Horizontal bars, one per step: the English name with the installer's text below it, the bar
// scaled to the largest step, the device count and (chained funnels) the conversion.
std::string StepBars(const std::vector<StepFigure>& steps, const std::string& group, bool chained) {
    // Starts at 1 so the scale never divides by zero when every step has no devices.
    uint64_t most = 1;
    for (const StepFigure& s : steps) most = std::max(most, s.devices);
    const int rowHeight = 46, labelWidth = 250, barWidth = 600;
    std::string svg = "<svg role=\"img\" width=\"1100\" height=\"" +
                      std::to_string(rowHeight * steps.size() + 8) + "\" viewBox=\"0 0 1100 " +
                      std::to_string(rowHeight * steps.size() + 8) + "\">";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const StepFigure& s = steps[i];
        const int y = static_cast<int>(i) * rowHeight + 4;
        // Scales each bar to the largest step: 300 devices against a largest of 600 give 300 of
        // the 600 pixels; the drawn width is at least 1, so a step with no devices still shows a
        // mark.
        const int width =
            static_cast<int>(barWidth * static_cast<double>(s.devices) / static_cast<double>(most));
        // The path names the step rather than its index, as in "steps.downloaded.devices".
        const std::string path = group + "." + s.name;
        svg += "<text x=\"0\" y=\"" + std::to_string(y + 16) + "\">" + Html(s.name) + "</text>";
        svg += "<text class=\"sub\" x=\"0\" y=\"" + std::to_string(y + 34) + "\">" + Html(s.text) + "</text>";
        // The chained main steps are drawn in blue and the clicks in purple.
        svg += "<rect x=\"" + std::to_string(labelWidth) + "\" y=\"" + std::to_string(y + 6) + "\" width=\"" +
               std::to_string(std::max(width, 1)) + "\" height=\"28\" rx=\"3\" fill=\"" +
               (chained ? "#3b7dd8" : "#7a5fc9") + "\"/>";
        svg += "<text x=\"" + std::to_string(labelWidth + std::max(width, 1) + 8) + "\" y=\"" +
               std::to_string(y + 25) + "\" data-figure=\"" + path + ".devices\">" +
               std::to_string(s.devices) + "</text>";
        // The first step has no step before it, so only later steps get a conversion line.
        if (chained && i > 0)
            svg += "<text class=\"sub\" x=\"" + std::to_string(labelWidth + barWidth + 60) + "\" y=\"" +
                   std::to_string(y + 25) + "\"><tspan data-figure=\"" + path + ".conversion\">" +
                   Percent(s.conversion) + "</tspan> of the step before</text>";
    }
    return svg + "</svg>";
}

std::string FailureTable(const FunnelReport& r) {
    if (r.failures.empty()) return "<p class=\"empty\">No failure was reported.</p>";
    std::string out =
        "<table><tr><th>phase</th><th>reason</th><th class=\"n\">devices</th><th "
        "class=\"n\">reports</th></tr>";
    // Keeps one counter per phase: index[0] numbers the download rows and index[1] the install
    // rows, giving paths such as "failures.install.0" that restart at 0 for each phase.
    std::size_t index[2] = {0, 0};
    for (const FailureFigure& f : r.failures) {
        const std::string path = "failures." + f.phase + "." + std::to_string(index[f.phase == "install"]++);
        // Any phase other than "download" gets the install label.
        out += "<tr><td>" + f.phase +
               (f.phase == "download" ? " <span class=\"zh\">下载失败原因</span>"
                                      : " <span class=\"zh\">安装失败原因</span>") +
               "</td><td>" + Html(f.reason.empty() ? "(no reason given)" : f.reason) +
               "</td><td class=\"n\">" + Figure(path + ".devices", std::to_string(f.devices)) +
               "</td><td class=\"n\">" + Figure(path + ".events", std::to_string(f.events)) + "</td></tr>";
    }
    return out + "</table>";
}

std::string Histogram(const DownloadSeconds& d) {
    uint64_t most = 1;
    // Uses the same scaling as StepBars: the tallest bucket fills the 160 pixels, and most starts
    // at 1 so an empty histogram does not divide by zero.
    for (const HistogramBucket& b : d.histogram) most = std::max(most, b.downloads);
    const int columnWidth = 120, height = 160;
    std::string svg = "<svg role=\"img\" width=\"" + std::to_string(columnWidth * d.histogram.size()) +
                      "\" height=\"" + std::to_string(height + 44) + "\">";
    for (std::size_t i = 0; i < d.histogram.size(); ++i) {
        const HistogramBucket& b = d.histogram[i];
        const int h = static_cast<int>(height * static_cast<double>(b.downloads) / static_cast<double>(most));
        const int x = static_cast<int>(i) * columnWidth;
        // y = height - h + 18 puts the foot of every bar on the same line (178), so bars grow
        // upward; the count sits 4 pixels above the bar's top.
        svg += "<rect x=\"" + std::to_string(x + 20) + "\" y=\"" + std::to_string(height - h + 18) +
               "\" width=\"80\" height=\"" + std::to_string(std::max(h, 1)) + "\" fill=\"#2f9e78\"/>";
        svg += "<text x=\"" + std::to_string(x + 60) + "\" y=\"" + std::to_string(height - h + 14) +
               "\" text-anchor=\"middle\" data-figure=\"download_seconds.histogram." + std::to_string(i) +
               ".downloads\">" + std::to_string(b.downloads) + "</text>";
        // The last bucket has no upper bound (to < 0) and is labelled from its lower bound only;
        // the others read like "30–60 s".
        const std::string label =
            b.to < 0 ? "≥ " + Fixed(b.from, 0) + " s" : Fixed(b.from, 0) + "–" + Fixed(b.to, 0) + " s";
        svg += "<text class=\"sub\" x=\"" + std::to_string(x + 60) + "\" y=\"" + std::to_string(height + 36) +
               "\" text-anchor=\"middle\">" + label + "</text>";
    }
    return svg + "</svg>";
}

std::string SplitTable(const std::vector<SplitRow>& rows, const std::string& group, const char* title) {
    std::string out = "<h3>" + std::string(title) + "</h3>";
    if (rows.empty()) return out + "<p class=\"empty\">No records.</p>";
    out += "<table><tr><th>" + std::string(title) + "</th><th class=\"n\">devices</th>";
    // The columns follow kMainFunnel's order, which is also the order of row.steps.
    for (const StepDefinition& step : kMainFunnel)
        out +=
            "<th class=\"n\">" + std::string(step.name) + " <span class=\"zh\">" + step.text + "</span></th>";
    out += "<th>installed of started</th></tr>";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SplitRow& row = rows[i];
        const std::string path = group + "." + std::to_string(i);
        out +=
            "<tr><td>" +
            (row.value.empty() ? std::string("<span class=\"empty\">not reported</span>") : Html(row.value)) +
            "</td><td class=\"n\">" + Figure(path + ".devices", std::to_string(row.devices)) + "</td>";
        for (std::size_t k = 0; k < kMainSteps; ++k)
            out += "<td class=\"n\">" +
                   Figure(path + ".steps." + kMainFunnel[k].name, std::to_string(row.steps[k])) + "</td>";
        // Installed of started is steps[3] over steps[0]; with no started devices the ratio is -1,
        // which shows as a dash and an empty bar.
        const double ratio =
            row.steps[0] ? static_cast<double>(row.steps[3]) / static_cast<double>(row.steps[0]) : -1;
        // A full bar is 120 pixels at 100%, so a ratio of 0.5 gives a 60-pixel bar.
        out += "<td><span class=\"bar\" style=\"width:" + Fixed(ratio < 0 ? 0 : ratio * 120, 0) +
               "px\"></span>" + Percent(ratio) + "</td></tr>";
    }
    return out + "</table>";
}

std::string Card(const std::string& path, const std::string& value, const std::string& label) {
    // An empty path leaves the value without a data-figure attribute, as for the
    // installed-of-started card, which has no JSON field.
    const std::string figure = path.empty() ? "" : " data-figure=\"" + path + "\"";
    return "<div class=\"card\"><b" + figure + ">" + value + "</b><span>" + label + "</span></div>";
}

// An empty end means an open range, and an empty product id means every product.
std::string RangeText(const ScanFilter& f) {
    std::string text = (f.fromDay.empty() ? "the first record" : f.fromDay) + " to " +
                       (f.toDay.empty() ? "the last record" : f.toDay) + " (UTC days)";
    return text + (f.productId.empty() ? ", every product" : ", product " + Html(f.productId));
}

}  // namespace

std::string FunnelHtml(const FunnelReport& r) {
    const DownloadSeconds& d = r.downloadSeconds;
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Installer "
        "funnel</title><style>";
    page += kStyle;
    page +=
        "</style></head><body>\n<h1>Installer funnel</h1><p class=\"meta\">" + RangeText(r.filter) + "</p>\n";
    // r.steps is built from kMainFunnel, so front() is "started" and steps[3] is "installed"; with
    // no started devices the card shows a dash instead of dividing.
    page += "<div class=\"cards\">" + Card("devices", std::to_string(r.devices), "devices") +
            Card("events", std::to_string(r.events), "records") +
            Card("",
                 r.steps.front().devices ? Percent(static_cast<double>(r.steps[3].devices) /
                                                   static_cast<double>(r.steps.front().devices))
                                         : "–",
                 "installed of started") +
            Card("crashes.devices", std::to_string(r.crashDevices), "devices with a crash") + "</div>\n";
    page += "<h2>Devices reaching each step</h2>" + StepBars(r.steps, "steps", true) + "\n";
    page += "<h2>The window's clicks</h2>" + StepBars(r.clicks, "clicks", false) + "\n";
    page += "<h2>Why downloads and installations failed</h2>" + FailureTable(r) + "\n";
    page += "<h2>Download time <span class=\"zh\">大包下载完毕</span></h2><p>" +
            Figure("download_seconds.count", std::to_string(d.count)) + " finished downloads; median " +
            Figure("download_seconds.median", Fixed(d.median, 1)) + " s, 90th percentile " +
            Figure("download_seconds.p90", Fixed(d.p90, 1)) + " s.</p>" + Histogram(d) + "\n";
    page += "<h2>Crashes <span class=\"zh\">崩溃</span></h2><p>" +
            Figure("crashes.events", std::to_string(r.crashEvents)) + " crash reports from " +
            Figure("crashes.devices", std::to_string(r.crashDevices)) + " devices.</p>\n";
    page += "<h2>The funnel by day, installer version, download type and OS</h2>";
    // Each split gets its own heading and table, in the same order as the JSON's by_ keys.
    page += SplitTable(r.byDay, "by_day", "first day") +
            SplitTable(r.byVersion, "by_version", "installer version") +
            SplitTable(r.byDownloadType, "by_download_type", "download type") +
            SplitTable(r.byOs, "by_os", "OS");
    page += "\n</body></html>\n";
    return page;
}

}  // namespace collector
