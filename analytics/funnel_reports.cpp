#include "analytics/funnel_reports.h"

#include <mutex>

#include "analytics/context_properties.h"
#include "analytics/ov_exception.h"
#include "analytics/telemetry_tracker_impl.h"
#include "config/installer_config.h"
#include "utils/log.h"
#include "utils/product_profile.h"
#include "utils/text.h"

using namespace orvane::telemetry;

namespace {

// Written at start-up and shutdown; read by reports from any thread, each of which keeps its
// own reference for the length of the report.
std::mutex g_holderMutex;
std::shared_ptr<TelemetryTracker> g_holder;

std::string Utf8(const std::wstring& text) {
    return Utils::ToNarrow(text, Utils::kCodePageUtf8);
}

// The downloader a DownloadType selects, as the records name it.
std::string DownloadTypeText(int32_t downloadType) {
    switch (downloadType) {
        case 2:
            return "system";
        case 3:
            return "multi-part";
        default:
            return "single-stream";
    }
}

// The tracker to report to, or null when analytics is off or none is set up.
std::shared_ptr<TelemetryTracker> ActiveTracker() {
    if (!Config().IsEnableAppTelemetry) return nullptr;
    return TrackerHolder();
}

}  // namespace

std::shared_ptr<TelemetryTracker> TrackerHolder() {
    std::lock_guard<std::mutex> lock(g_holderMutex);
    return g_holder;
}

void SetUpTracker(const TrackerEnvironment& environment) {
    const InstallerConfig& config = Config();
    if (!config.IsEnableAppTelemetry) return;
    // One SDK instance serves the process: a tracker set up earlier goes (and flushes) first.
    ReleaseTracker();
    TrackerParams params;
    params.appName = Utf8(config.ProductName + config.DlAppNameSuffix);
    params.appVersion = Utf8(config.ProductVersion);
    params.appStore = Utf8(config.ExeName);
    params.dlAppId = Utf8(product_profile::kAnalyticsAppId);
    params.dlAppVersion = Utf8(config.DlAppVersion);
    params.downloadType = DownloadTypeText(config.DownloadType);
    params.edition = OvEditionChina;
    params.serverUrl = Utf8(config.CollectionUrl());
    std::shared_ptr<TelemetryTracker> tracker = CreateTracker(params, environment);
    std::lock_guard<std::mutex> lock(g_holderMutex);
    g_holder = std::move(tracker);
}

void SetUpTracker() {
    SetUpTracker(TrackerEnvironment{});
}

void ReleaseTracker() {
    std::shared_ptr<TelemetryTracker> tracker;
    {
        std::lock_guard<std::mutex> lock(g_holderMutex);
        tracker.swap(g_holder);
    }
    // Destroyed here, outside the lock: the final flush may take a while.
    tracker.reset();
}

void ApplyAbProperty(const ReportProperties& properties, int eventType, OvContextProperties& ctx) {
    const auto it = properties.find(L"AB");
    if (it == properties.end()) return;
    const std::string value = Utf8(it->second);
    try {
        if (isValidABValue(value)) ctx.setProperty(value, {eventType});
    } catch (const OvException& e) {
        UTILS_LOG("A/B value \"%s\" left out: %s\n", value.c_str(), e.what());
    }
}

void ReportTask(const std::wstring& step, float value, const std::wstring& detail,
                ReportProperties properties) {
    auto tracker = ActiveTracker();
    if (!tracker) return;
    OvContextProperties ctx;
    ApplyAbProperty(properties, +OvEventType::Task, ctx);
    OvEventTask task;
    task.name = Utf8(step);
    task.reason = Utf8(detail);
    task.elapsed = std::make_shared<float>(value);
    task.result = std::make_shared<int>(OvSuccess);
    tracker->trackTask(task, ctx);
}

void ReportClick(const std::wstring& buttonText, ReportProperties properties) {
    auto tracker = ActiveTracker();
    if (!tracker) return;
    OvContextProperties ctx;
    ApplyAbProperty(properties, +OvEventType::Click, ctx);
    OvEventClick click;
    click.name = Utf8(buttonText);
    click.clickType = OvClickButton;
    tracker->trackClick(click, ctx);
}

void ReportInstalling(ReportProperties properties) {
    auto tracker = ActiveTracker();
    if (!tracker) return;
    OvContextProperties ctx;
    ApplyAbProperty(properties, +OvEventType::View, ctx);
    OvEventView view;
    view.name = "安装中";
    tracker->trackView(view, ctx);
}

void ReportCrash() {
    auto tracker = ActiveTracker();
    if (!tracker) return;
    tracker->trackCrash("崩溃");
}
