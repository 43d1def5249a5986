// scrivex-funnel: the installer funnel of the records a collector stored, as JSON and as one
// self-contained HTML page.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "collector/event_store.h"
#include "collector/funnel_output.h"
#include "collector/funnel_report.h"

namespace {

// Printed to standard output on --help, and to standard error by Usage after a problem.
constexpr const char* kUsage =
    "usage: scrivex-funnel --database URL [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--product ID]\n"
    "                      [--json FILE] [--html FILE]\n"
    "\n"
    "Reads the records scrivex-collector stored and writes the installer funnel: devices\n"
    "reaching each step, the window's clicks, failure reasons, download times, crashes, and\n"
    "the funnel by day, installer version, download type and OS. Days are UTC and inclusive.\n"
    "FILE may be - for standard output. Without --json and --html, prints a one-line summary.\n"
    "\n"
    "  --database URL   sqlite:PATH or postgresql://...\n"
    "  --from, --to     the first and last day of records to count\n"
    "  --product ID     only records of this product (ov_dlapp_id)\n"
    "  --json FILE      the figures as JSON\n"
    "  --html FILE      the report as one HTML page (inline CSS and SVG, no script)\n"
    "  --help, --version\n";

// Exits with status 2 for a usage problem, kept apart from status 1, which main uses for a store
// or write failure.
[[noreturn]] void Usage(const std::string& problem) {
    std::fprintf(stderr, "scrivex-funnel: %s\n%s", problem.c_str(), kUsage);
    std::exit(2);
}

bool WriteOut(const std::string& path, const std::string& text) {
    // "-" writes to standard output, and a short write counts as a failure.
    if (path == "-") return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // A device or pipe (/dev/null, a FIFO) is written as it is; only a regular file is replaced
    // through a temporary file and a rename, so a reader never sees half a report.
    std::error_code ignored;
    const auto status = std::filesystem::status(path, ignored);
    // A missing path, or one whose status cannot be read, is treated as a regular file and goes
    // through the temporary file.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        std::ofstream out(path, std::ios::binary);
        out << text;
        return static_cast<bool>(out.flush());
    }
    // The temporary file is the path plus ".tmp" in the same directory, so the rename stays on one
    // file system.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

// Builds one line such as "started 120 → download_started 90 → ..." with each main step's device
// count.
std::string Summary(const collector::FunnelReport& r) {
    std::string line;
    for (const collector::StepFigure& step : r.steps)
        line += (line.empty() ? "" : " → ") + step.name + " " + std::to_string(step.devices);
    return line + " (devices; " + std::to_string(r.events) + " records)";
}

}  // namespace

int main(int argc, char** argv) {
    std::string database, json, html;
    collector::ScanFilter filter;
    // Every option except --help and --version takes the next argument as its value, and a
    // repeated option keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (name == "--version") {
            std::printf("scrivex-funnel %s\n", SCRIVEX_VERSION);
            return 0;
        }
        if (i + 1 >= argc) Usage("missing value for " + name);
        const std::string value = argv[++i];
        int64_t ignored = 0;
        if (name == "--database")
            database = value;
        else if ((name == "--from" || name == "--to") && !collector::ParseDay(value, ignored))
            Usage(name + " takes a day YYYY-MM-DD");
        else if (name == "--from")
            filter.fromDay = value;
        else if (name == "--to")
            filter.toDay = value;
        else if (name == "--product")
            filter.productId = value;
        else if (name == "--json")
            json = value;
        else if (name == "--html")
            html = value;
        else
            Usage("unknown option " + name);
    }
    if (database.empty()) Usage("--database is needed");
    std::string error;
    collector::StoreOptions options;
    // The report only reads, so the store is opened read-only.
    options.readOnly = true;
    auto store = collector::OpenStore(database, options, error);
    collector::FunnelReport report;
    // One error text covers both a store that cannot be opened and a scan that fails.
    if (!store || !collector::BuildFunnelReport(*store, filter, report, error)) {
        std::fprintf(stderr, "scrivex-funnel: %s\n", error.c_str());
        return 1;
    }
    // JSON is written before HTML; a failed write ends the run with status 1 before the next file
    // is written.
    if (!json.empty() && !WriteOut(json, collector::FunnelJson(report))) {
        std::fprintf(stderr, "scrivex-funnel: cannot write %s\n", json.c_str());
        return 1;
    }
    if (!html.empty() && !WriteOut(html, collector::FunnelHtml(report))) {
        std::fprintf(stderr, "scrivex-funnel: cannot write %s\n", html.c_str());
        return 1;
    }
    // The summary goes to standard output unless one of the files is "-", so piped JSON or HTML is
    // not mixed with it.
    if (json != "-" && html != "-") std::printf("%s\n", Summary(report).c_str());
    return 0;
}
