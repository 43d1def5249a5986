#pragma once
// The installer's funnel reports. Each returns at once while analytics is switched off or no
// tracker has been set up; none reports failure to its caller.
#include <map>
#include <memory>
#include <string>

namespace orvane::telemetry {
class TelemetryTracker;
struct TrackerEnvironment;
class OvContextProperties;
}  // namespace orvane::telemetry

// Only the key "AB" is read; every caller passes {"AB", "IN"}.
using ReportProperties = std::map<std::wstring, std::wstring>;

// Creates the process-wide tracker from the configuration record (only when analytics is on).
void SetUpTracker();
// The same with the tracker's folders, clock and network leg replaced (tests, tools).
void SetUpTracker(const orvane::telemetry::TrackerEnvironment& environment);
// Empties the holder; the tracker's destruction sends what is queued.
void ReleaseTracker();
// The tracker in the holder (empty before SetUpTracker and after ReleaseTracker).
std::shared_ptr<orvane::telemetry::TelemetryTracker> TrackerHolder();

void ReportTask(const std::wstring& step, float value, const std::wstring& detail,
                ReportProperties properties);
void ReportClick(const std::wstring& buttonText, ReportProperties properties);
void ReportInstalling(ReportProperties properties);
void ReportCrash();

// Sets "ovc_ab" for the event type when the map's "AB" value passes the A/B rule; a value the
// rule rejects is left out (the report itself still goes).
void ApplyAbProperty(const ReportProperties& properties, int eventType,
                     orvane::telemetry::OvContextProperties& ctx);
