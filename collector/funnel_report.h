#pragma once
// The funnel figures of a set of records: how many devices reached each step of the
// installer's funnel, its window's clicks, why downloads and installations failed, how long
// downloads took, crashes, and the funnel split by day, installer version, download type and OS.
// A device is a "distinct_id"; it counts once per step however often it reported the step.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "collector/event_store.h"

namespace collector {

// One step of a funnel: an English name for the report and the installer's own step or button
// text, as it is sent.
struct StepDefinition {
    const char* name;
    const char* text;
    const char* event;  // the record's "event" that carries the text
};

// started → download started → downloaded → installed → opened product.
constexpr std::size_t kMainSteps = 5;
extern const std::array<StepDefinition, kMainSteps> kMainFunnel;
// The window's clicks and its installing view, in the order a user meets them.
constexpr std::size_t kSideSteps = 5;
extern const std::array<StepDefinition, kSideSteps> kSideFunnel;

struct StepFigure {
    std::string name;
    std::string text;
    uint64_t devices = 0;
    double conversion = -1;  // devices / the step before's devices; -1 for the first step or 0 before
};

struct FailureFigure {
    std::string phase;   // "download" or "install"
    std::string reason;  // the reason text, with the machine-specific free-space figure left out
    uint64_t devices = 0;
    uint64_t events = 0;
};

struct HistogramBucket {
    double from = 0;
    double to = -1;  // -1: no upper bound
    uint64_t downloads = 0;
};

struct DownloadSeconds {
    uint64_t count = 0;  // downloads that finished ("大包下载完毕" records)
    double median = 0;
    double p90 = 0;
    std::vector<HistogramBucket> histogram;
};

struct SplitRow {
    std::string value;  // "" when the records do not say
    uint64_t devices = 0;
    std::array<uint64_t, kMainSteps> steps{};
};

struct FunnelReport {
    ScanFilter filter;
    uint64_t events = 0;
    uint64_t devices = 0;
    std::vector<StepFigure> steps;
    std::vector<StepFigure> clicks;
    std::vector<FailureFigure> failures;  // by phase, then most devices first
    DownloadSeconds downloadSeconds;
    uint64_t crashDevices = 0;
    uint64_t crashEvents = 0;
    std::vector<SplitRow> byDay;
    std::vector<SplitRow> byVersion;
    std::vector<SplitRow> byDownloadType;
    std::vector<SplitRow> byOs;
};

// At most this many reasons per phase are kept (the most frequent).
constexpr std::size_t kTopFailureReasons = 10;

// Reads the filter's records from the store and computes the figures.
bool BuildFunnelReport(EventStore& store, const ScanFilter& filter, FunnelReport& report, std::string& error);

// The reason text a failure is grouped by: the free-space item of a download failure
// ("3.缓存磁盘容量=12.34G") differs on every machine, so it is left out.
std::string FailureReasonKey(const std::string& reason);

}  // namespace collector
