/*
 * Checks a chosen install folder before an installation, and after it turns the engine's notices
 * into reports, records and progress. One installation runs through InstallSession. The
 * constructor reads and checks the previous record once. Prepare fixes the folder and hands the
 * choices to the engine, and Start reports and starts it. OnNotice, called for each notice in
 * order, keeps the session's folder, uninstaller and download timing, and returns a percent for
 * the two progress codes only.
 */
#include "install/install_session.h"

#include <ctime>
#include <cwchar>
#include <filesystem>
#include <vector>

#include "analytics/funnel_reports.h"
#include "config/installer_config.h"
#include "install/download_installer.h"
#include "install/failure_diagnostics.h"
#include "install/install_progress.h"
#include "platform/folder_trust.h"
#include "platform/profile.h"
#include "utils/folders.h"
#include "utils/log.h"
#include "utils/product_profile.h"
#include "utils/system.h"
#include "utils/text.h"

namespace {

// 2^30 bytes, so free space is compared with kRequiredFreeGiB in GiB.
constexpr double kBytesPerGiB = 1073741824.0;
// The A/B value every report of an installation carries.
constexpr const wchar_t* kAbValue = L"IN";

ReportProperties Ab() {
    return {{L"AB", kAbValue}};
}

}  // namespace

// --- Checks before an installation
// -------------------------------------------------------------------------

bool ProductRunning(const std::vector<std::wstring>& productFolders) {
    return FindRunningProcess(product_profile::kExecutable, productFolders) != 0;
}

InstallRefusal CheckNothingRunning(const std::vector<std::wstring>& productFolders) {
    // When Config().InsNew is set, no running program blocks the installation.
    if (Config().InsNew) return InstallRefusal::kNone;
    const std::wstring temporary = Utils::GetTempFolder();
    // The uninstaller copy is looked for only in the temporary folder, and only when that path can
    // be read. This check comes first, so when both are running the refusal names the uninstaller.
    if (!temporary.empty() && FindRunningProcess(product_profile::kUninstallerCopyName, {temporary}) != 0)
        return InstallRefusal::kUninstallerRunning;
    if (ProductRunning(productFolders)) return InstallRefusal::kProductRunning;
    return InstallRefusal::kNone;
}

bool CreateInstallFolder(const std::wstring& folder) {
    return !folder.empty() && Utils::CreateDirectories(folder);
}

double FreeGiBFor(const std::wstring& folder) {
    Utils::HardDiskManager disk;
    // A failed free-space query reads as 0 GiB, which CheckInstallFolder refuses as low disk
    // space.
    if (!disk.CheckFreeSpace(folder)) return 0.0;
    return static_cast<double>(disk.FreeBytesAvailable()) / kBytesPerGiB;
}

bool FolderNameAllowed(const std::wstring& folder) {
    for (const wchar_t c : folder) {
        if (c == L'"' || Utils::IsControlCharacter(c)) return false;
    }
    return true;
}

bool SafeFromOtherUsers(const std::wstring& folder) {
    std::error_code error;
    // A relative folder is made absolute against the current directory; an error there refuses it.
    const std::filesystem::path absolute = std::filesystem::absolute(Utils::ToFsPath(folder), error);
    return !error && platform::OnlyUsAndRootCanChange(absolute.string());
}

namespace {

// The way to a folder: the nearest folder of it that exists, and those below it that do not,
// outermost first.
struct FolderWay {
    std::filesystem::path existing;
    std::vector<std::filesystem::path> missing;
};

FolderWay WalkToExisting(const std::wstring& folder) {
    FolderWay way;
    std::filesystem::path path = Utils::ToFsPath(folder).lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();  // "a/b/" is a/b
    std::error_code error;
    // An error from exists reads as missing, so the walk goes on up to the root. Example: for
    // "/opt/a/b" with only "/opt" present, existing is "/opt" and missing is "/opt/a", "/opt/a/b".
    while (!std::filesystem::exists(path, error) && path.has_relative_path()) {
        way.missing.insert(way.missing.begin(), path);
        path = path.parent_path();
    }
    way.existing = path;
    return way;
}

// Removes the folders of the way that this check created, innermost first; a folder that holds
// anything stays.
void RemoveCreated(const FolderWay& way) {
    std::error_code error;
    // Innermost first, so each parent is emptied before its turn. Errors are ignored.
    for (auto it = way.missing.rbegin(); it != way.missing.rend(); ++it) std::filesystem::remove(*it, error);
}

void LogUntrusted(const std::wstring& folder) {
    UTILS_LOG("install folder refused, others could change it: %s\r\n", Utils::LogText(folder).c_str());
}

// Whether the folder may be built in the existing folder on its way: only this user and root can
// change that folder and the way to it. A sticky folder others may write to (as /tmp) is judged
// once the folder created in it, which is ours, exists.
bool MayBuildIn(const std::filesystem::path& existing, const std::wstring& folder) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(existing, error);
    if (error || !std::filesystem::is_directory(status)) return false;  // a file in the way
    if ((status.permissions() & std::filesystem::perms::sticky_bit) != std::filesystem::perms::none)
        return true;
    if (SafeFromOtherUsers(Utils::ToWide(existing.string(), Utils::kCodePageUtf8))) return true;
    LogUntrusted(folder);
    return false;
}

}  // namespace

bool IsAbsoluteFolder(const std::wstring& folder) {
    return !folder.empty() && folder[0] == L'/';
}

InstallRefusal CheckInstallFolder(const std::wstring& folder, double* freeGiB) {
    if (!FolderNameAllowed(folder) || !IsAbsoluteFolder(folder)) return InstallRefusal::kInvalidFolder;
    // The nearest existing folder is judged first, so a refusal leaves nothing behind.
    const FolderWay way = WalkToExisting(folder);
    if (!MayBuildIn(way.existing, folder)) return InstallRefusal::kInvalidFolder;
    // Free space is asked for the target folder, which may not exist yet. freeGiB is filled even
    // when it is too low, so the caller can show the amount.
    const double free = FreeGiBFor(folder);
    if (freeGiB) *freeGiB = free;
    if (free < kRequiredFreeGiB) return InstallRefusal::kLowDiskSpace;
    // The folder is created only after both checks pass; a failure removes the parts of the way
    // this call made.
    if (!CreateInstallFolder(folder)) {
        RemoveCreated(way);
        return InstallRefusal::kInvalidFolder;
    }
    // The created folder itself is judged, which covers a sticky parent admitted by MayBuildIn.
    if (!SafeFromOtherUsers(folder)) {
        LogUntrusted(folder);
        RemoveCreated(way);
        return InstallRefusal::kInvalidFolder;
    }
    return InstallRefusal::kNone;
}

// --- After an installation
// ---------------------------------------------------------------------------------

bool WriteInstallSettings(const std::wstring& installFolder) {
    const std::wstring settings = Utils::JoinPath(installFolder, L"set.ini");
    // Each write is the left operand of &&, so it runs even after an earlier failure. The result
    // is true only when every set.ini write succeeded.
    bool written = platform::WriteProfileString(L"Install", L"APPStore", Config().ExeName, settings);
    written =
        platform::WriteProfileString(L"Install", L"AppName", product_profile::kName, settings) && written;
    written =
        platform::WriteProfileString(L"Install", L"DeviceID", Utils::NewGuidString(), settings) && written;

    const std::wstring dataFolder = ProductDataFolder();
    // When the data folder cannot be created, OVTelemetryIni is not written, and the result
    // reflects only the first three keys.
    if (Utils::CreateDirectories(dataFolder, Utils::kAnyLength)) {
        const std::wstring telemetryIni = Utils::JoinPath(dataFolder, L"OVTelemetry.ini");
        written =
            platform::WriteProfileString(L"Install", L"OVTelemetryIni", telemetryIni, settings) && written;
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        wchar_t stamp[64];
        std::swprintf(stamp, 64, L"%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        // This write to the telemetry file does not count toward the result.
        platform::WriteProfileString(L"Init", L"UpdateTime", stamp, telemetryIni);
    }
    if (!written) UTILS_LOG("set.ini could not be written in %s\r\n", Utils::LogText(installFolder).c_str());
    return written;
}

std::wstring InstallFailureText(double value, const std::wstring& text) {
    if (value == RUN_ENDED_ABNORMALLY) return L"安装包安装失败";
    return text.empty() ? std::wstring(L"安装失败") : text;
}

std::wstring InstallFailureReason(double value, const std::wstring& text) {
    // Values 1 and 2 get a fixed reason only when the package gave no text; any text it gave is
    // preferred.
    if (value == 1 && text.empty()) return L"no package to run";
    if (value == 2 && text.empty()) return L"the package could not be started";
    return text.empty() ? std::wstring(L"安装失败") : text;
}

std::wstring UninstallFailureReason(int32_t code, double value, const std::wstring& text) {
    if (code == UNIST_CODE_FAIL && value == 2 && text.empty()) return L"the uninstaller could not be started";
    return text.empty() ? std::wstring(L"安装包卸载失败") : text;
}

namespace {

// Why a reported install path is not taken; nullptr when it is.
const char* InstallPathRefusal(const std::wstring& reported, const std::wstring& chosen) {
    namespace fs = std::filesystem;
    if (reported.empty()) return "it is empty";
    const fs::path path = Utils::ToFsPath(reported);
    if (!path.is_absolute()) return "it is not absolute";
    std::error_code error;
    if (!fs::is_directory(path, error)) return "it is not an existing folder";
    // Both paths are resolved through links and ".." before the comparison, so the test applies to
    // the real folders.
    const fs::path real = fs::canonical(path, error);
    if (error) return "it cannot be resolved";
    const fs::path realChosen = fs::canonical(Utils::ToFsPath(chosen), error);
    if (error) return "the chosen folder cannot be resolved";
    // Inside means every part of the chosen folder starts the reported one.
    auto part = real.begin();
    // Compares part by part, and the reported path may be longer. Example: chosen "/opt/s" accepts
    // "/opt/s" and "/opt/s/x", but refuses "/opt/sx" because "sx" differs from "s".
    for (auto chosenPart = realChosen.begin(); chosenPart != realChosen.end(); ++chosenPart, ++part) {
        if (part == real.end() || *part != *chosenPart) return "it is outside the chosen folder";
    }
    return nullptr;
}

}  // namespace

std::wstring AcceptInstallPath(const std::wstring& reported, const std::wstring& chosen) {
    if (const char* why = InstallPathRefusal(reported, chosen)) {
        UTILS_LOG("InstPath %s ignored, %s; the installed folder stays %s\r\n",
                  Utils::LogText(reported).c_str(), why, Utils::LogText(chosen).c_str());
        return chosen;
    }
    return reported;
}

// --- The session
// -------------------------------------------------------------------------------------------

InstallSession::InstallSession(InstallEventCallback events)
    : engine_(std::make_unique<CDownloadInstaller>(std::move(events))) {
    // The record is checked once here; DefaultFolder and Prepare use this copy.
    previous_ = TrustedRecords(ReadInstallRecords());
    rights_ = QueryAdminRights();
}

InstallSession::~InstallSession() {
    // Destroys the engine in the body, before any other member.
    engine_.reset();
}

std::wstring InstallSession::DefaultFolder() const {
    return DefaultInstallFolder(previous_);
}

void InstallSession::Prepare(InstallChoices choices) {
    installFolder_ = choices.installFolder;
    chosenFolder_ = choices.installFolder;
    // The old uninstaller is given as empty when the new folder is the recorded one with
    // IsOverride=false.
    choices.oldUninstaller = SkipUninstall(choices.installFolder, previous_.installFolder)
                                 ? std::wstring()
                                 : previous_.uninstallerPath;
    rights_ = QueryAdminRights();
    choices.consoleUserAdmin = rights_.consoleUserAdmin;
    choices.processRights = rights_.runAsAdmin;
    engine_->Set(Config().DownloadUrl, std::move(choices));
}

void InstallSession::Start() {
    ReportInstalling(Ab());
    engine_->Start();
}

bool InstallSession::ReportDownloaderStart() {
    // True only on the first call, so the downloader start is reported once per session.
    if (downloaderStartReported_) return false;
    downloaderStartReported_ = true;
    ReportTask(L"下载器启动", 0.0f, L"", Ab());
    return true;
}

double InstallSession::SecondsSinceDownloadStart() const {
    if (!downloadStarted_) return 0.0;
    return static_cast<double>(Utils::TickCount() - downloadStartTick_) / 1000.0;
}

std::optional<int> InstallSession::OnNotice(const InstallNotice& notice) {
    const double scale = Config().DownloadScale;
    switch (notice.Code) {
        case DL_CODE_START:
            ReportDownloaderStart();
            downloadStarted_ = true;
            downloadStartTick_ = Utils::TickCount();
            ReportTask(L"开始下载大包", 0.0f, L"", Ab());
            break;
        case DL_CODE_PROGRESS:
            // The progress cases return at once; every other case ends with no percent.
            return DownloadPercent(notice.Value, scale);
        case DL_CODE_SUCCESS:
            ReportTask(L"大包下载完毕", static_cast<float>(SecondsSinceDownloadStart()), L"", Ab());
            break;
        case DL_CODE_FAIL:
            // The write probe and the free space are taken in the install folder, which the
            // download made and which lies on the staging folder's file system: the staging
            // folder itself is removed once the failed download has emptied it.
            ReportDownloadFailure(notice.Value, notice.Text,
                                  Utils::JoinPath(installFolder_, product_profile::kPackageFileName),
                                  kAbValue);
            break;
        case DL_CODE_REASON:
            ReportFailureReason(notice.Value, notice.Text, true, kAbValue);
            break;
        case IST_CODE_START:
            WriteInstallSettings(installFolder_);
            break;
        case IST_CODE_PROGRESS:
            // Example: with scale 0.4 and a fraction of 0.3, the bar shows 58, since (0.6 × 0.3 +
            // 0.4) × 100 is 58.
            creepingFraction_ = AdvanceInstallFraction(creepingFraction_, notice.Value);
            return InstallPercent(creepingFraction_, scale);
        case INSTALL_SUCCESS:
            ReportTask(L"安装成功", 0.0f, L"", Ab());
            // Uses installFolder_ as IST_CODE_INSTPATH may have changed it, and the uninstaller
            // from IST_CODE_UNINSTEP, empty if none came.
            WriteInstallRecords(installFolder_, reportedUninstaller_);
            // Written again so that a folder accepted from IST_CODE_INSTPATH gets the settings
            // too.
            WriteInstallSettings(installFolder_);
            break;
        case IST_CODE_FAIL:
            ReportFailureReason(notice.Value, notice.Text, false, kAbValue);
            break;
        case IST_CODE_INSTPATH:
            // A reported path outside the chosen folder is ignored, and the chosen folder stays.
            installFolder_ = AcceptInstallPath(notice.Text, chosenFolder_);
            break;
        case IST_CODE_UNINSTEP:
            reportedUninstaller_ = notice.Text;
            break;
        default:
            break;
    }
    return std::nullopt;
}
