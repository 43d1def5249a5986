#include "analytics/funnel_reports.h"

// No tracker exists in this build yet: every report returns at once, as it does whenever the
// holder is empty.
void SetUpTracker() {}
void ReleaseTracker() {}
void ReportTask(const std::wstring&, float, const std::wstring&, ReportProperties) {}
void ReportClick(const std::wstring&, ReportProperties) {}
void ReportInstalling(ReportProperties) {}
void ReportCrash() {}
