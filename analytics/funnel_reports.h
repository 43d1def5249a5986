#pragma once
// The installer's funnel reports. Each returns at once while analytics is switched off or no
// tracker has been set up; none reports failure to its caller.
#include <map>
#include <string>

// Only the key "AB" is read; every caller passes {"AB", "IN"}.
using ReportProperties = std::map<std::wstring, std::wstring>;

// Creates the process-wide tracker from the configuration record (only when analytics is on).
void SetUpTracker();
// Empties the holder; the tracker's destruction sends what is queued.
void ReleaseTracker();

void ReportTask(const std::wstring& step, float value, const std::wstring& detail, ReportProperties properties);
void ReportClick(const std::wstring& buttonText, ReportProperties properties);
void ReportInstalling(ReportProperties properties);
void ReportCrash();
