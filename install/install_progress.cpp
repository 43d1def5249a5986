#include "install/install_progress.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::size_t kProgressTextMax = 249;

int TruncatePercent(double percent) {
    if (!std::isfinite(percent)) return 0;  // a scale given as nonsense on the command line
    if (percent < 0.0) return 0;
    if (percent > 100.0) return 100;
    // Truncation toward zero, forgiving the last bits of binary arithmetic: 0.4 x 0.7 x 100 is
    // 27.999999999999996 in doubles and shows as 28.
    return static_cast<int>(percent + 1e-9);
}

}  // namespace

int DownloadPercent(double downloadedFraction, double downloadScale) {
    return TruncatePercent(downloadedFraction * downloadScale * 100.0);
}

double AdvanceInstallFraction(double creeping, double reported) {
    double next = std::min(creeping + 0.15, 0.95);
    if (reported > next) next = reported;
    return next;
}

int InstallPercent(double installFraction, double downloadScale) {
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
    if (text.size() > kProgressTextMax) text.resize(kProgressTextMax);
    return text;
}
