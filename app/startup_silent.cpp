#include "app/startup_silent.h"

#include <cwchar>
#include <filesystem>
#include <optional>

#include "app/startup.h"
#include "config/installer_config.h"
#include "utils/folders.h"
#include "utils/product_profile.h"
#include "utils/system.h"
#include "utils/text.h"

namespace {

// A folder given on the command line is used as it is, made absolute so that the records and
// the package never see a path relative to wherever the installer happened to be started.
std::wstring AbsoluteFolder(const std::wstring& folder) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(Utils::ToFsPath(folder), ec);
    if (ec) return folder;
    return Utils::ToWide(absolute.lexically_normal().string(), Utils::kCodePageUtf8);
}

// A text as one printable line: each control character becomes "\xNN", so a folder holding a
// line break cannot split the line that names it.
std::wstring OneLine(const std::wstring& text) {
    std::wstring out;
    for (const wchar_t c : text) {
        if (Utils::IsControlCharacter(c)) {
            wchar_t escape[8];
            std::swprintf(escape, 8, L"\\x%02X", static_cast<unsigned>(c));
            out += escape;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

UnattendedInstall::UnattendedInstall(const Utils::CommandLine& commandLine, std::FILE* out)
    : installDirOption_(commandLine.GetString(L"-installdir")), out_(out) {}

UnattendedInstall::~UnattendedInstall() {
    notices_.Close();
    session_.reset();
}

void UnattendedInstall::Say(const std::wstring& line) {
    const std::string text = Utils::ToNarrow(OneLine(line), Utils::kCodePageUtf8) + "\n";
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
}

std::optional<int> UnattendedInstall::Refusal(const std::wstring& folder) {
    // The checks of the install buttons, in their order.
    if (CheckNothingRunning({session_->Previous().installFolder, folder}) != InstallRefusal::kNone) {
        Say(std::wstring(L"refused: ") + product_profile::kName + L" is running; quit it before installing");
        return kExitRefused;
    }
    double freeGiB = 0.0;
    switch (CheckInstallFolder(folder, &freeGiB)) {
        case InstallRefusal::kInvalidFolder:
            Say(L"refused: invalid folder " + folder);
            return kExitRefused;
        case InstallRefusal::kLowDiskSpace: {
            wchar_t line[160];
            std::swprintf(line, 160, L"refused: %.2f GiB free, at least %.0f GiB needed", freeGiB,
                          kRequiredFreeGiB);
            Say(line);
            return kExitRefused;
        }
        default:
            return std::nullopt;
    }
}

int UnattendedInstall::Run() {
    session_ = std::make_unique<InstallSession>(notices_.Callback());
    const InstallRecords& previous = session_->Previous();

    InstallChoices choices;  // both shortcuts, the package's own language
    choices.installFolder =
        installDirOption_.empty() ? session_->DefaultFolder() : AbsoluteFolder(installDirOption_);
    Say(L"install folder: " + choices.installFolder);
    if (!previous.installFolder.empty()) Say(L"previous installation: " + previous.installFolder);
    if (const std::optional<int> refused = Refusal(choices.installFolder)) return *refused;

    // As the answer "安装最新版本": the previous installation is removed first, unless the
    // folder is the recorded one and its set.ini asks to go over it.
    session_->Prepare(std::move(choices));
    if (Config().IsCheckNet && NetworkIsBad(Utils::CheckNetwork())) {
        Say(L"refused: the network is not good enough; install when it is");
        return kExitRefused;
    }

    Say(std::wstring(L"installing ") + product_profile::kName);
    session_->Start();

    int exitCode = kExitOk;
    // The queue is closed only by the destructor: Wait always brings a notice here.
    while (const std::optional<InstallNotice> notice = notices_.Wait()) {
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
    // The session first: its reports, progress, settings and records; then the line printed.
    const std::optional<int> percent = session_->OnNotice(notice);
    switch (notice.Code) {
        case DL_CODE_START:
            Say(L"downloading");
            return false;
        case DL_CODE_PROGRESS:
            ShowPercent("downloading", *percent);
            return false;
        case DL_CODE_SUCCESS:
            Say(L"download complete");
            return false;
        case DL_CODE_FAIL_REASON:
            downloadFailure_ = notice.Text;
            return false;
        case DL_CODE_FAIL:
            Say(L"failed: the download failed" +
                (downloadFailure_.empty() ? std::wstring() : L": " + downloadFailure_));
            exitCode = kExitDownloadFailed;
            return true;
        case IST_CODE_PROGRESS:
            ShowPercent("installing", *percent);
            return false;
        case INSTALL_SUCCESS:
            ShowPercent("installing", 100);
            Say(L"installed into " + session_->InstallFolder());
            exitCode = kExitOk;
            return true;
        case IST_CODE_FAIL:
            Say(L"failed: the installation failed: " + InstallFailureReason(notice.Value, notice.Text));
            exitCode = kExitInstallFailed;
            return true;
        case IST_CODE_MESSAGE:
            Say(L"message: " + notice.Text);
            return false;
        case UNIST_CODE_PROGRESS:
            if (notice.Value == 0.0) Say(L"removing the previous installation");
            return false;
        case UNIST_CODE_FAIL:
        case UNIST_CODE_ERROR:
            Say(L"failed: the previous installation could not be removed: " +
                UninstallFailureReason(notice.Code, notice.Value, notice.Text));
            exitCode = kExitUninstallFailed;
            return true;
        default:
            return false;
    }
}
