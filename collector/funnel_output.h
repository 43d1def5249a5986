#pragma once
// The report's two forms: JSON for programs, and one self-contained HTML page (inline CSS and
// SVG, no script, nothing fetched) for people, on screen and on paper. Every figure of the page
// carries a data-figure attribute naming its place in the JSON ("steps.downloaded.devices").
#include <string>

#include "collector/funnel_report.h"

namespace collector {

std::string FunnelJson(const FunnelReport& report);
std::string FunnelHtml(const FunnelReport& report);

}  // namespace collector
