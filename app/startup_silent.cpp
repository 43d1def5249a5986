#include "app/startup_silent.h"

#include <filesystem>

#include "analytics/funnel_reports.h"
#include "app/startup.h"
#include "install/download_installer.h"
#include "install/failure_diagnostics.h"
#include "install/install_records.h"
#include "ui/main_wnd_steps.h"
#include "utils/folders.h"
#include "utils/log.h"
#include "utils/system.h"
#include "utils/text.h"

namespace {

ReportProperties AbProperties() {
    return {{L"AB", L"IN"}};
}

// A folder given on the command line is used as it is, made absolute so that the records and
// the package never see a path relative to wherever the installer happened to be started.
std::wstring AbsoluteFolder(const std::wstring& folder) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(folder), ec);
    if (ec) return folder;
    return absolute.lexically_normal().wstring();
}

}  // namespace

UnattendedInstall::UnattendedInstall(const Utils::CommandLine& commandLine, std::FILE* out)
    : installDirOption_(commandLine.GetString(L"-installdir")), out_(out) {}

UnattendedInstall::~UnattendedInstall() {
    engine_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
}

void UnattendedInstall::Say(const std::wstring& line) {
    const std::string text = Utils::ToNarrow(line, Utils::kCodePageUtf8) + "\n";
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
}

void UnattendedInstall::Post(unsigned message, void* lParam) {
    if (message != WM_INSTALL_NOTICE) return;
    std::unique_ptr<InstallNotice> notice(static_cast<InstallNotice*>(lParam));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(notice));
    }
    wake_.notify_one();
}

std::unique_ptr<InstallNotice> UnattendedInstall::WaitForNotice() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return !queue_.empty(); });
    std::unique_ptr<InstallNotice> notice = std::move(queue_.front());
    queue_.pop_front();
    return notice;
}

int UnattendedInstall::Run() {
    const InstallerConfig& config = Config();
    const InstallRecords previous = ReadInstallRecords();
    const AdminRights rights = QueryAdminRights();

    installFolder_ = installDirOption_.empty() ? DefaultInstallFolder(previous, rights)
                                               : AbsoluteFolder(installDirOption_);
    Say(L"install folder: " + installFolder_);
    if (!previous.installFolder.empty()) Say(L"previous installation: " + previous.installFolder);

    // The checks of the install buttons, in their order.
    if (!config.InsNew && ProductOrUninstallerRunning()) {
        Say(L"refused: Scrivex is running; quit it before installing");
        return kExitRefused;
    }
    if (!CreateInstallFolder(installFolder_)) {
        Say(L"refused: invalid folder " + installFolder_);
        return kExitRefused;
    }
    const double freeGiB = FreeGiBFor(installFolder_);
    if (freeGiB < kRequiredFreeGiB) {
        wchar_t line[160];
        std::swprintf(line, 160, L"refused: %.2f GiB free, at least %.0f GiB needed", freeGiB,
                      kRequiredFreeGiB);
        Say(line);
        return kExitRefused;
    }
    // As the answer "安装最新版本": the previous installation is removed first, unless the
    // folder is the recorded one and its set.ini asks to go over it.
    const std::wstring uninstaller =
        SkipUninstall(installFolder_, previous.installFolder) ? std::wstring() : previous.uninstallerPath;

    engine_ = std::make_unique<CDownloadInstaller>(
        MakeNoticeCallback([this](unsigned message, void* lParam) { Post(message, lParam); }), L"", L"", L"",
        true, true, true);
    engine_->Set(config.DownloadUrl, uninstaller, installFolder_, true, true, rights.consoleUserAdmin,
                 rights.runAsAdmin, L"");
    if (config.IsCheckNet && NetworkIsBad(Utils::CheckNetwork())) {
        Say(L"refused: the network is not good enough; install when it is");
        return kExitRefused;
    }
    packagePath_ = CDownloadInstaller::PackagePathFor(installFolder_);

    ReportInstalling(AbProperties());
    Say(L"installing Scrivex");
    engine_->Start();

    int exitCode = kExitOk;
    for (;;) {
        std::unique_ptr<InstallNotice> notice = WaitForNotice();
        if (Handle(*notice, exitCode)) break;
    }
    return exitCode;
}

void UnattendedInstall::ShowPercent(const char* phase, int percent) {
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    Say(Utils::ToWide(phase, Utils::kCodePageUtf8) + L" " + std::to_wstring(percent) + L"%");
}

bool UnattendedInstall::Handle(const InstallNotice& notice, int& exitCode) {
    const InstallerConfig& config = Config();
    switch (notice.Code) {
        case DL_CODE_START:
            if (!downloaderStartReported_) {
                downloaderStartReported_ = true;
                ReportTask(L"下载器启动", 0.0f, L"", AbProperties());
            }
            downloadStarted_ = true;
            downloadStartTick_ = Utils::TickCount();
            ReportTask(L"开始下载大包", 0.0f, L"", AbProperties());
            Say(L"downloading");
            return false;
        case DL_CODE_PROGRESS:
            ShowPercent("downloading", DownloadPercent(notice.Value, config.DownloadScale));
            return false;
        case DL_CODE_SUCCESS: {
            const double seconds = downloadStarted_
                                       ? static_cast<double>(Utils::TickCount() - downloadStartTick_) / 1000.0
                                       : 0.0;
            ReportTask(L"大包下载完毕", static_cast<float>(seconds), L"", AbProperties());
            Say(L"download complete");
            return false;
        }
        case DL_CODE_FAIL:
            ReportDownloadFailure(notice.Value, notice.Text, packagePath_, L"IN");
            Say(L"failed: the download failed");
            exitCode = kExitDownloadFailed;
            return true;
        case DL_CODE_REASON:
            ReportFailureReason(notice.Value, notice.Text, true, L"IN");
            return false;
        case IST_CODE_START:
            WriteInstallSettings(installFolder_);
            return false;
        case IST_CODE_PROGRESS:
            creepingFraction_ = AdvanceInstallFraction(creepingFraction_, notice.Value);
            ShowPercent("installing", InstallPercent(creepingFraction_, config.DownloadScale));
            return false;
        case INSTALL_SUCCESS:
            ReportTask(L"安装成功", 0.0f, L"", AbProperties());
            ShowPercent("installing", 100);
            WriteInstallRecords(installFolder_, installedUninstaller_);
            WriteInstallSettings(installFolder_);
            Say(L"installed into " + installFolder_);
            exitCode = kExitOk;
            return true;
        case IST_CODE_FAIL:
            ReportFailureReason(notice.Value, notice.Text, false, L"IN");
            Say(L"failed: " + (notice.Text.empty() ? std::wstring(L"安装失败") : notice.Text));
            exitCode = kExitInstallFailed;
            return true;
        case IST_CODE_INSTPATH:
            installFolder_ = notice.Text;
            return false;
        case IST_CODE_UNINSTEP:
            installedUninstaller_ = notice.Text;
            return false;
        case IST_CODE_MESSAGE:
            Say(L"message: " + notice.Text);
            return false;
        case UNIST_CODE_PROGRESS:
            if (notice.Value == 0.0) Say(L"removing the previous installation");
            return false;
        case UNIST_CODE_FAIL:
        case UNIST_CODE_ERROR:
            Say(L"failed: the previous installation could not be removed" +
                (notice.Text.empty() ? std::wstring() : L" (" + notice.Text + L")"));
            exitCode = kExitUninstallFailed;
            return true;
        default:
            return false;
    }
}
