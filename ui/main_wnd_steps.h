#pragma once
// The steps of an installation that the main window and the unattended mode share: the
// refusal checks made before an installation starts, the progress arithmetic and texts, and
// the installation's settings file.
#include <cstdint>
#include <string>

// A running copy of the product ("Scrivex.exe") or of its uninstaller's temporary copy
// ("Scrivex_un_asa.exe") refuses the installation.
bool ProductOrUninstallerRunning();
bool ProductRunning();

// Creates the folder with all missing parents; false when it cannot be (longer than 260
// characters, a file in the way, no permission).
bool CreateInstallFolder(const std::wstring& folder);

// The space available to this user on the file system that holds the folder, in GiB; 0 when
// it cannot be queried. An installation needs at least kRequiredFreeGiB.
constexpr double kRequiredFreeGiB = 1.0;
double FreeGiBFor(const std::wstring& folder);

// The network check's verdict on a Utils::CheckNetwork code: bad when the high half is not 0.
inline bool NetworkIsBad(uint32_t networkCode) {
    return (networkCode >> 16) != 0;
}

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

// "set.ini" [Install] in the install folder: APPStore (this installer's file name), AppName,
// DeviceID (a new GUID each time); then, when the product's data folder can be created,
// OVTelemetryIni = its "OVTelemetry.ini", whose [Init] UpdateTime gets the local time.
// False when set.ini could not be written.
bool WriteInstallSettings(const std::wstring& installFolder);
