/*
 * Counts the installer funnel from records read through EventStore::Scan. Each ScanRow goes to
 * FunnelCounter::Add, which keeps one Device per distinct id plus report-wide failure counts,
 * crash records and download times. A Device holds step bitmasks, a crash flag and interned split
 * values. Finish turns all of this into step figures, failure top lists, download-time statistics
 * and split tables. Steps are matched by the pair of event name and step text, so a device counts
 * once per step however many matching records it sent.
 */
#include "collector/funnel_report.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace collector {

// Order matters: a step's index is its bit in Device::mainSteps and its column in SplitRow::steps,
// and each conversion compares a step with the one before it.
const std::array<StepDefinition, kMainSteps> kMainFunnel = {{
    {"started", "下载器启动", "OvEventTask"},
    {"download_started", "开始下载大包", "OvEventTask"},
    {"downloaded", "大包下载完毕", "OvEventTask"},
    {"installed", "安装成功", "OvEventTask"},
    {"opened_product", "立即体验", "OvEventClick"},
}};

// The click steps are counted the same way but without conversions; open_product has the same
// event and text as opened_product, so one record reaches both.
const std::array<StepDefinition, kSideSteps> kSideFunnel = {{
    {"install_now", "立即安装", "OvEventClick"},
    {"custom_install", "自定义安装", "OvEventClick"},
    {"custom_install_now", "自定义安装_立即安装", "OvEventClick"},
    {"installing", "安装中", "OvEventView"},
    {"open_product", "立即体验", "OvEventClick"},
}};

namespace {

constexpr const char* kDownloadFailure = "下载失败原因";
constexpr const char* kInstallFailure = "安装失败原因";
constexpr const char* kCrashEvent = "AppCrashed";
constexpr const char* kFreeSpaceItem = "3.缓存磁盘容量=";
constexpr const char* kItemEnd = "；";

// Upper bounds (seconds) of the download-time histogram's buckets; the last one is open.
constexpr double kBucketBounds[] = {5, 10, 30, 60, 120, 300, 600};

// Texts interned as small numbers, so a device keeps four numbers instead of four strings.
class Interner {
public:
    // Returns the id of a text seen before, or else appends the text; ids run 0, 1, 2, ... in
    // first-seen order.
    uint32_t Id(const std::string& text) {
        const auto it = ids_.find(text);
        if (it != ids_.end()) return it->second;
        texts_.push_back(text);
        return ids_[text] = static_cast<uint32_t>(texts_.size() - 1);
    }
    const std::string& Text(uint32_t id) const { return texts_[id]; }

private:
    std::unordered_map<std::string, uint32_t> ids_;
    std::vector<std::string> texts_;
};

enum Dimension { kDay, kVersion, kDownloadType, kOs, kDimensions };

struct Device {
    int64_t firstMs = std::numeric_limits<int64_t>::max();
    uint32_t mainSteps = 0;  // bit i: reached kMainFunnel[i]
    uint32_t sideSteps = 0;  // bit i: reached kSideFunnel[i]
    bool crashed = false;
    bool hasDownloadType = false;
    std::array<uint32_t, kDimensions> attributes{};  // interned, from the device's first record
};

struct FailureCount {
    std::unordered_set<uint32_t> devices;
    uint64_t events = 0;
};

double Quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    // Interpolates between neighbouring sorted values: for {1, 2, 3, 10}, q = 0.9 gives at = 2.7
    // and 3 + 7 * 0.7 = 7.9; a single value is returned for any q, and an empty list gives 0.
    const double at = q * static_cast<double>(sorted.size() - 1);
    const std::size_t low = static_cast<std::size_t>(std::floor(at));
    const std::size_t high = std::min(low + 1, sorted.size() - 1);
    return sorted[low] + (sorted[high] - sorted[low]) * (at - static_cast<double>(low));
}

class FunnelCounter {
public:
    void Add(const ScanRow& row) {
        ++events_;
        // Device ids are dense indexes into devices_, assigned in the order in which distinct ids
        // first appear.
        auto [it, fresh] = index_.try_emplace(row.distinctId, static_cast<uint32_t>(devices_.size()));
        if (fresh) devices_.emplace_back();
        const uint32_t id = it->second;
        Device& device = devices_[id];
        // Day, version and OS follow the earliest record seen so far, so records arriving in any
        // order still group a device by its first day; on equal times the record that arrived
        // first keeps them.
        if (row.timeMs < device.firstMs) {
            device.firstMs = row.timeMs;
            device.attributes[kDay] = interner_.Id(row.day);
            device.attributes[kVersion] = interner_.Id(row.installerVersion);
            device.attributes[kOs] =
                interner_.Id(row.osVersion.empty() ? row.os : row.os + " " + row.osVersion);
            // Until some record reports a download type, the type follows the earliest record,
            // even when it is empty.
            if (!device.hasDownloadType) device.attributes[kDownloadType] = interner_.Id(row.downloadType);
        }
        // The first non-empty download type in arrival order wins and is never replaced, not even
        // by an earlier-timed record scanned later.
        if (!row.downloadType.empty() && !device.hasDownloadType) {
            device.hasDownloadType = true;
            device.attributes[kDownloadType] = interner_.Id(row.downloadType);
        }
        Classify(row, id, device);
    }

    void Finish(FunnelReport& report);

private:
    void Classify(const ScanRow& row, uint32_t id, Device& device) {
        // Every step is checked, so a record matching entries in both tables sets a bit in each.
        for (std::size_t i = 0; i < kMainSteps; ++i)
            if (row.event == kMainFunnel[i].event && row.step == kMainFunnel[i].text)
                device.mainSteps |= 1u << i;
        for (std::size_t i = 0; i < kSideSteps; ++i)
            if (row.event == kSideFunnel[i].event && row.step == kSideFunnel[i].text)
                device.sideSteps |= 1u << i;
        if (row.event == kCrashEvent) {
            device.crashed = true;
            ++crashEvents_;
        } else if (row.event == "OvEventTask") {
            // Download times come from each "downloaded" record that has an elapsed value, so a
            // device that reports one twice counts twice.
            if (row.step == kMainFunnel[2].text && row.hasElapsed) seconds_.push_back(row.elapsed);
            const bool download = row.step == kDownloadFailure;
            if (download || row.step == kInstallFailure) {
                // Phase 0 is download and phase 1 is install; reasons are grouped by
                // FailureReasonKey, and devices are kept in a set of ids so repeats from one
                // device count once.
                FailureCount& count = failures_[{download ? 0 : 1, FailureReasonKey(row.reason)}];
                count.devices.insert(id);
                ++count.events;
            }
        }
    }

    std::vector<SplitRow> Split(Dimension dimension) const;
    void FinishFailures(FunnelReport& report) const;
    void FinishSeconds(FunnelReport& report);

    uint64_t events_ = 0, crashEvents_ = 0;
    std::unordered_map<std::string, uint32_t> index_;
    std::vector<Device> devices_;
    Interner interner_;
    std::map<std::pair<int, std::string>, FailureCount> failures_;
    std::vector<double> seconds_;
};

std::vector<StepFigure> Steps(const StepDefinition* definitions, std::size_t n,
                              const std::vector<uint64_t>& counts, bool chained) {
    std::vector<StepFigure> steps;
    for (std::size_t i = 0; i < n; ++i) {
        StepFigure step{definitions[i].name, definitions[i].text, counts[i], -1};
        // conversion stays -1 for the first step and after a step with no devices; 150 after 200
        // gives 0.75.
        if (chained && i > 0 && counts[i - 1] > 0)
            step.conversion = static_cast<double>(counts[i]) / static_cast<double>(counts[i - 1]);
        steps.push_back(step);
    }
    return steps;
}

void FunnelCounter::Finish(FunnelReport& report) {
    report.events = events_;
    report.devices = devices_.size();
    std::vector<uint64_t> main(kMainSteps), side(kSideSteps);
    for (const Device& device : devices_) {
        for (std::size_t i = 0; i < kMainSteps; ++i) main[i] += (device.mainSteps >> i) & 1u;
        for (std::size_t i = 0; i < kSideSteps; ++i) side[i] += (device.sideSteps >> i) & 1u;
        report.crashDevices += device.crashed ? 1 : 0;
    }
    report.steps = Steps(kMainFunnel.data(), kMainSteps, main, true);
    report.clicks = Steps(kSideFunnel.data(), kSideSteps, side, false);
    report.crashEvents = crashEvents_;
    FinishFailures(report);
    FinishSeconds(report);
    report.byDay = Split(kDay);
    report.byVersion = Split(kVersion);
    report.byDownloadType = Split(kDownloadType);
    report.byOs = Split(kOs);
}

void FunnelCounter::FinishFailures(FunnelReport& report) const {
    for (int phase = 0; phase < 2; ++phase) {
        std::vector<FailureFigure> figures;
        for (const auto& [key, count] : failures_) {
            if (key.first != phase) continue;
            figures.push_back(
                {phase == 0 ? "download" : "install", key.second, count.devices.size(), count.events});
        }
        // Sorts by most devices first, then by most records; stable_sort keeps full ties in the
        // map's byte order of reasons.
        std::stable_sort(figures.begin(), figures.end(), [](const FailureFigure& a, const FailureFigure& b) {
            return a.devices != b.devices ? a.devices > b.devices : a.events > b.events;
        });
        // Each phase keeps at most kTopFailureReasons reasons, and download failures always come
        // before install failures in report.failures.
        if (figures.size() > kTopFailureReasons) figures.resize(kTopFailureReasons);
        report.failures.insert(report.failures.end(), figures.begin(), figures.end());
    }
}

void FunnelCounter::FinishSeconds(FunnelReport& report) {
    std::sort(seconds_.begin(), seconds_.end());
    DownloadSeconds& out = report.downloadSeconds;
    out.count = seconds_.size();
    out.median = Quantile(seconds_, 0.5);
    out.p90 = Quantile(seconds_, 0.9);
    double from = 0;
    for (double bound : kBucketBounds) {
        out.histogram.push_back({from, bound, 0});
        from = bound;
    }
    // The buckets are [0, 5), [5, 10), ... and then one from 600 upward with no upper bound,
    // marked by to = -1.
    out.histogram.push_back({from, -1, 0});
    for (double s : seconds_) {
        std::size_t bucket = 0;
        while (out.histogram[bucket].to >= 0 && s >= out.histogram[bucket].to) ++bucket;
        ++out.histogram[bucket].downloads;
    }
}

std::vector<SplitRow> FunnelCounter::Split(Dimension dimension) const {
    // A std::map, so the rows come out ordered by value: the "YYYY-MM-DD" days sort by date, and
    // an empty value sorts first.
    std::map<std::string, SplitRow> rows;
    for (const Device& device : devices_) {
        const std::string& value = interner_.Text(device.attributes[dimension]);
        SplitRow& row = rows[value];
        row.value = value;
        ++row.devices;
        for (std::size_t i = 0; i < kMainSteps; ++i) row.steps[i] += (device.mainSteps >> i) & 1u;
    }
    std::vector<SplitRow> out;
    for (auto& [value, row] : rows) out.push_back(std::move(row));
    return out;
}

}  // namespace

// Drops the item that begins with kFreeSpaceItem, up to and including the next kItemEnd (or to the
// end when none follows): "P" + kFreeSpaceItem + "12" + kItemEnd + "Q" becomes "PQ", so reasons
// that differ only inside that item share one row.
std::string FailureReasonKey(const std::string& reason) {
    const std::size_t start = reason.find(kFreeSpaceItem);
    if (start == std::string::npos) return reason;
    const std::size_t end = reason.find(kItemEnd, start);
    if (end == std::string::npos) return reason.substr(0, start);
    return reason.substr(0, start) + reason.substr(end + std::char_traits<char>::length(kItemEnd));
}

bool BuildFunnelReport(EventStore& store, const ScanFilter& filter, FunnelReport& report,
                       std::string& error) {
    // Resets the report first because Finish adds to crashDevices and appends to failures; after a
    // failed scan the caller gets only the filter and the error.
    report = FunnelReport();
    report.filter = filter;
    FunnelCounter counter;
    if (!store.Scan(
            filter, [&](const ScanRow& row) { counter.Add(row); }, error))
        return false;
    counter.Finish(report);
    return true;
}

}  // namespace collector
