/*
 * Builds and sends the failure-reason texts for analytics. EventValueCode turns an event's double
 * value into the integer code that both texts start with. For a failed download,
 * GatherDownloadFailureFacts collects the local facts and FormatDownloadFailure joins them into
 * five items. Each Report function hands the cut text to ReportTask with its step and AB value.
 */
#include "install/failure_diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

#include "analytics/funnel_reports.h"
#include "utils/system.h"
#include "utils/text.h"

namespace {

// Counts wide characters: a longer text keeps its first kMaxFailureDetailChars, and a shorter one
// is returned unchanged.
std::wstring Cut(std::wstring text) {
    if (text.size() > kMaxFailureDetailChars) text.resize(kMaxFailureDetailChars);
    return text;
}

// "/a/b.exe" gives "/a", "/b.exe" gives "/", and a bare "b.exe" or an empty path gives ".", so the
// free-space query always gets a folder.
std::wstring FolderOf(const std::wstring& path) {
    const std::size_t slash = path.rfind(L'/');
    if (slash == std::wstring::npos) return L".";
    if (slash == 0) return L"/";
    return path.substr(0, slash);
}

}  // namespace

int32_t EventValueCode(double eventValue) {
    if (std::isnan(eventValue)) return 0;
    // The clamping compares the truncated double before any cast, because converting an
    // out-of-range double to int32_t is undefined. For example, -3.7 becomes -3, and 3e9 becomes
    // INT32_MAX.
    const double t = std::trunc(eventValue);
    if (t <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (t >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(t);
}

std::wstring FormatDownloadFailure(const DownloadFailureFacts& facts) {
    // Always a decimal point, whatever locale the window has switched the process to.
    std::ostringstream capacityText;
    capacityText.imbue(std::locale::classic());
    capacityText << std::fixed << std::setprecision(2) << facts.freeGiB;
    const std::string capacity = capacityText.str();
    // The network code is cast to int32_t, so a value above INT32_MAX prints as negative, as the
    // header's %d does. A freeGiB of 1.5 shows as "1.50G".
    std::wstring text = L"1.code=" + std::to_wstring(facts.code) + L"；2.msg=" + facts.message +
                        L"；3.缓存磁盘容量=" + Utils::ToWide(capacity, Utils::kCodePageUtf8) +
                        L"G；4.缓存读写权限=" + (facts.writable ? L"可读" : L"无权限") +
                        L"；5.服务器连接状态code=" + std::to_wstring(static_cast<int32_t>(facts.networkCode));
    return Cut(std::move(text));
}

std::wstring FormatFailureReason(double eventValue, const std::wstring& eventText) {
    return Cut(L":1.code=" + std::to_wstring(EventValueCode(eventValue)) + L"；2.msg=" + eventText);
}

bool ProbePackagePathWritable(const std::wstring& packagePath) {
    const std::string path = Utils::ToNarrow(packagePath, Utils::kCodePageUtf8);
    if (path.empty()) return false;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        // Something is there already: it must go first, or the package could not be written.
        // A folder in the package's place is never removed: the place is simply not writable.
        // The engine may delete the same file at the same moment: gone counts as removed.
        if (S_ISDIR(st.st_mode) || (unlink(path.c_str()) != 0 && errno != ENOENT)) return false;
    }
    // Creating the file with O_TRUNC proves that the package could be written there. The file is
    // unlinked at once, so a successful probe leaves nothing behind.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    unlink(path.c_str());
    return true;
}

double FreeSpaceGiB(const std::wstring& packagePath) {
    Utils::HardDiskManager disk;
    if (!disk.CheckFreeSpace(FolderOf(packagePath))) return 0;
    // The divisor is 2^30, so 2147483648 available bytes give 2.0.
    return static_cast<double>(disk.FreeBytesAvailable()) / 1073741824.0;
}

DownloadFailureFacts GatherDownloadFailureFacts(double eventValue, const std::wstring& eventText,
                                                const std::wstring& packagePath,
                                                const std::function<uint32_t()>& networkCode) {
    DownloadFailureFacts facts;
    facts.code = EventValueCode(eventValue);
    facts.message = eventText;
    // A caller-supplied function replaces Utils::CheckNetwork, and an empty one falls back to it.
    facts.networkCode = networkCode ? networkCode() : Utils::CheckNetwork();
    // The write probe runs on the package path itself, while the free space is measured on that
    // path's folder.
    facts.writable = ProbePackagePathWritable(packagePath);
    facts.freeGiB = FreeSpaceGiB(packagePath);
    return facts;
}

void ReportDownloadFailure(double eventValue, const std::wstring& eventText, const std::wstring& packagePath,
                           const std::wstring& abValue) {
    const DownloadFailureFacts facts = GatherDownloadFailureFacts(eventValue, eventText, packagePath);
    ReportTask(kDownloadFailureStep, 0, FormatDownloadFailure(facts), {{L"AB", abValue}});
}

void ReportDownloadClientReason(const std::wstring& reason) {
    ReportTask(kDownloadFailureStep, 0, reason, {{L"AB", L"IN"}});
}

void ReportFailureReason(double eventValue, const std::wstring& eventText, bool isDownload,
                         const std::wstring& abValue) {
    ReportTask(isDownload ? kDownloadFailureStep : kInstallFailureStep, 0,
               FormatFailureReason(eventValue, eventText), {{L"AB", abValue}});
}
