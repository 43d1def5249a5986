#pragma once
// One progress bar for a whole installation: the download fills the first share of the bar, the
// package run the rest; and the text shown beside it.
#include <string>

// Progress of the whole run in percent (0-100, truncated toward zero). The download fills the
// first downloadScale share of the bar, the installation the rest.
int DownloadPercent(double downloadedFraction, double downloadScale);
// The creeping install fraction: advances by 0.15 per progress line up to 0.95, or jumps to the
// package's own fraction when that is greater.
double AdvanceInstallFraction(double creeping, double reported);
int InstallPercent(double installFraction, double downloadScale);

// The progress text. format: the progress label's own format when not empty (its first "%d"
// takes the percent, "%%" gives "%", any other "%" sequence stays as written); otherwise the
// patient text after more than 60 seconds of download, else the plain one. At most 249
// characters.
std::wstring ProgressText(const std::wstring& format, int percent, double secondsSinceDownloadStart);
