/*
 * Holds the installer's shared steps. The refusal checks look for running processes, create the
 * folder and measure its free space. The progress helpers turn download and install fractions into
 * one truncated percent and a bounded text, so a download share and an install share fill the same
 * bar. The settings step writes set.ini in the install folder and, when possible, a telemetry file
 * with the local time.
 */
#include "ui/main_wnd_steps.h"

#include <cmath>
#include <ctime>
#include <cwchar>

#include "app/config/installer_config.h"
#include "install/download_installer.h"
#include "install/install_records.h"
#include "platform/profile.h"
#include "utils/folders.h"
#include "utils/log.h"
#include "utils/system.h"

namespace {

constexpr double kBytesPerGiB = 1073741824.0;
constexpr std::size_t kProgressTextMax = 249;

// Clamps the percent to 0–100 so any fraction or scale outside its range still gives a percent the
// bar can show.
int TruncatePercent(double percent) {
    if (!std::isfinite(percent)) return 0;  // a scale given as nonsense on the command line
    if (percent < 0.0) return 0;
    if (percent > 100.0) return 100;
    // Truncation toward zero, forgiving the last bits of binary arithmetic: 0.4 x 0.7 x 100 is
    // 27.999999999999996 in doubles and shows as 28.
    return static_cast<int>(percent + 1e-9);
}

}  // namespace

bool ProductRunning() {
    // FindRunningProcess gives 0 when no such process runs.
    return FindRunningProcess(L"Scrivex.exe") != 0;
}

bool ProductOrUninstallerRunning() {
    return FindRunningProcess(L"Scrivex_un_asa.exe") != 0 || ProductRunning();
}

bool CreateInstallFolder(const std::wstring& folder) {
    // An empty folder is refused before any directory call is made.
    return !folder.empty() && Utils::CreateDirectories(folder);
}

double FreeGiBFor(const std::wstring& folder) {
    Utils::HardDiskManager disk;
    // When the query fails the result is 0 GiB, which is below kRequiredFreeGiB, so an unreadable
    // disk refuses the installation.
    if (!disk.CheckFreeSpace(folder)) return 0.0;
    return static_cast<double>(disk.FreeBytesAvailable()) / kBytesPerGiB;
}

int DownloadPercent(double downloadedFraction, double downloadScale) {
    // Example: half downloaded with a download scale of 0.4 gives 0.5 × 0.4 × 100 = 20.
    return TruncatePercent(downloadedFraction * downloadScale * 100.0);
}

double AdvanceInstallFraction(double creeping, double reported) {
    // The creeping value caps at 0.95: from 0.9 it goes to min(1.05, 0.95) = 0.95, and only a
    // reported fraction such as 0.97 can pass it.
    double next = std::min(creeping + 0.15, 0.95);
    if (reported > next) next = reported;
    return next;
}

int InstallPercent(double installFraction, double downloadScale) {
    // The install part fills the share left after the download. With a scale of 0.4 and a fraction
    // of 0.5, (0.6 × 0.5 + 0.4) × 100 gives 70.
    return TruncatePercent(((1.0 - downloadScale) * installFraction + downloadScale) * 100.0);
}

std::wstring ProgressText(const std::wstring& format, int percent, double secondsSinceDownloadStart) {
    std::wstring pattern = format;
    if (pattern.empty()) {
        pattern = secondsSinceDownloadStart > 60.0 ? L"正在安装中:%d%%，请耐心等待..."
                                                   : L"正在安装中:%d%%，请稍候...";
    }
    // The format may come from a skin: only "%d" (once) and "%%" are understood, so a stray
    // "%s" can never read an argument that is not there.
    std::wstring text;
    bool percentUsed = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A '%' as the last character has no partner and is copied as it stands, like any '%'
        // sequence the loop does not know.
        if (pattern[i] == L'%' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == L'%') {
                text += L'%';
                ++i;
                continue;
            }
            if (pattern[i + 1] == L'd' && !percentUsed) {
                text += std::to_wstring(percent);
                percentUsed = true;
                ++i;
                continue;
            }
        }
        text += pattern[i];
    }
    // Cuts the result to kProgressTextMax characters, counted after the percent is put in.
    if (text.size() > kProgressTextMax) text.resize(kProgressTextMax);
    return text;
}

bool WriteInstallSettings(const std::wstring& installFolder) {
    const std::wstring settings = Utils::JoinPath(installFolder, L"set.ini");
    bool written = platform::WriteProfileString(L"Install", L"APPStore", Config().ExeName, settings);
    // The call comes before "&& written" so every entry is still attempted after an earlier one
    // failed. Only the final flag remembers the failure.
    written = platform::WriteProfileString(L"Install", L"AppName", L"Scrivex", settings) && written;
    written =
        platform::WriteProfileString(L"Install", L"DeviceID", Utils::NewGuidString(), settings) && written;

    const std::wstring dataFolder = ProductDataFolder();
    // The OVTelemetryIni entry and the time stamp are written only when the data folder exists or
    // can be made. Either way the set.ini result stands.
    if (Utils::CreateDirectories(dataFolder)) {
        const std::wstring telemetryIni = Utils::JoinPath(dataFolder, L"OVTelemetry.ini");
        written =
            platform::WriteProfileString(L"Install", L"OVTelemetryIni", telemetryIni, settings) && written;
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        wchar_t stamp[64];
        std::swprintf(stamp, 64, L"%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        // The result of this write is not added to written, so the return value speaks for set.ini
        // alone.
        platform::WriteProfileString(L"Init", L"UpdateTime", stamp, telemetryIni);
    }
    if (!written) UTILS_LOG("set.ini could not be written in %s\r\n", Utils::LogText(installFolder).c_str());
    return written;
}
