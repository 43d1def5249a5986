#include "install/download_installer.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "config/installer_config.h"
#include "download/curl_downloader.h"
#include "download/mt_curl_downloader.h"
#include "download/resume_record.h"
#include "download/win_downloader.h"
#include "install/failure_diagnostics.h"
#include "install/installer.h"
#include "install/uninstaller.h"
#include "platform/processes.h"
#include "utils/folders.h"
#include "utils/log.h"
#include "utils/product_profile.h"
#include "utils/text.h"

namespace {

const wchar_t* const kProductExeName = product_profile::kExecutable;
const wchar_t* const kTemporaryUninstallerName = product_profile::kUninstallerCopyName;
const wchar_t* const kPackageName = product_profile::kPackageFileName;

// True when path lies inside folder (or is it), both taken lexically after normalisation.
bool Inside(const std::filesystem::path& path, const std::wstring& folder) {
    if (folder.empty()) return false;
    const std::filesystem::path outer = Utils::ToFsPath(folder).lexically_normal();
    const std::filesystem::path relative = path.lexically_normal().lexically_relative(outer);
    return !relative.empty() && *relative.begin() != "..";
}

std::wstring Wide(const std::filesystem::path& path) {
    return Utils::ToWide(path.string(), Utils::kCodePageUtf8);
}

// The event handlers' lines carry the operation that installed them, Start, followed by the
// handler's own name.
constexpr const char* kLogDownloadHandler = "CDownloadInstaller::Start::OnDownloadEvent";
constexpr const char* kLogInstallHandler = "CDownloadInstaller::Start::OnInstallEvent";
constexpr const char* kLogUninstallHandler = "CDownloadInstaller::Start::OnUninstallEvent";

// The package path deleted last, shared by every orchestrator of the process: a package left
// behind in a folder the user changed away from is deleted with the next one.
std::mutex g_rememberedMutex;
std::wstring g_rememberedPackagePath;

void DeleteFileQuietly(const std::wstring& path) {
    if (path.empty()) return;
    std::error_code error;
    std::filesystem::remove(Utils::ToFsPath(path), error);
}

// Removes the staging folder that holds the package once nothing is left in it (part files
// kept for a later run keep it); never the private temporary folder or an install folder.
void RemoveStagingIfEmpty(const std::wstring& packagePath) {
    if (packagePath.empty()) return;
    const std::filesystem::path folder = Utils::ToFsPath(packagePath).parent_path();
    const std::string name = folder.filename().string();
    const std::string suffix = ".download";
    if (name.size() <= suffix.size() + 1 || name[0] != '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return;
    std::error_code error;
    if (std::filesystem::is_empty(folder, error) && !error) std::filesystem::remove(folder, error);
}

// Copies through a temporary name and a rename, so a copy left running from an earlier run
// is replaced rather than written into. The temporary name is removed first and then created
// afresh (never opened through a link left there); the rename replaces whatever entry holds the
// target name, a link included, without following it. On failure the target is removed too,
// so no copy from an earlier run is left to be taken for this one; the error says why.
bool CopyReplacing(const std::wstring& from, const std::wstring& to, std::string& why) {
    std::error_code error;
    const std::filesystem::path target = Utils::ToFsPath(to);
    std::filesystem::path staging = target;
    staging += ".copy";
    std::filesystem::remove(staging, error);
    std::filesystem::copy_file(Utils::ToFsPath(from), staging, std::filesystem::copy_options::none, error);
    if (!error) std::filesystem::rename(staging, target, error);
    if (!error) return true;
    why = error.message();
    std::filesystem::remove(staging, error);
    std::filesystem::remove(target, error);
    return false;
}

}  // namespace

std::unique_ptr<CDownloader> CreateDownloader(int32_t downloadType, DownloadCallback callback,
                                              const std::wstring& downloadUrl,
                                              const std::wstring& packagePath) {
    switch (downloadType) {
        case 2:
            return std::make_unique<CWinDownloader>(std::move(callback), downloadUrl, packagePath);
        case 3:
            return std::make_unique<CMTCurlDownloader>(std::move(callback), downloadUrl, packagePath);
        default: {
            auto downloader =
                std::make_unique<CCurlDownloader>(std::move(callback), downloadUrl, packagePath);
            // The client's own failure reasons (its size queries) go to analytics.
            downloader->Client().SetFailureReasonSink(ReportDownloadClientReason);
            return downloader;
        }
    }
}

namespace {

// True when the path lies inside the folder (or is it), links in the folder's way resolved.
bool LiesInside(const std::string& path, const std::wstring& folder) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::weakly_canonical(Utils::ToFsPath(folder), error);
    if (error || real.empty()) return false;
    const std::filesystem::path file(path);
    auto part = file.begin();
    for (const auto& folderPart : real) {
        if (folderPart.empty()) continue;  // a trailing separator
        if (part == file.end() || *part != folderPart) return false;
        ++part;
    }
    return true;
}

}  // namespace

uint32_t FindRunningProcess(const std::wstring& exeName, const std::vector<std::wstring>& folders) {
    const std::string name = Utils::ToNarrow(exeName, Utils::kCodePageUtf8);
    bool anyFolder = false;
    for (const std::wstring& folder : folders) anyFolder = anyFolder || !folder.empty();
    for (const platform::ProcessEntry& entry : platform::ListProcesses()) {
        if (entry.exeName != name) continue;
        if (!anyFolder) {
            if (entry.uid == geteuid()) return static_cast<uint32_t>(entry.pid);
            continue;
        }
        if (entry.exePath.empty()) continue;  // another user's process, not readable to us
        for (const std::wstring& folder : folders) {
            if (!folder.empty() && LiesInside(entry.exePath, folder)) return static_cast<uint32_t>(entry.pid);
        }
    }
    return 0;
}

CDownloadInstaller::CDownloadInstaller(InstallEventCallback windowCallback)
    : windowCallback_(std::move(windowCallback)), downloaderFactory_(CreateDownloader) {}

CDownloadInstaller::~CDownloadInstaller() {
    stopping_ = true;
    // A download may start the uninstall run and the uninstall run the package run, so the
    // workers are stopped in the order of the chain.
    downloader_.reset();
    uninstaller_.reset();
    installer_.reset();
}

void CDownloadInstaller::Set(std::wstring downloadUrl, InstallChoices choices) {
    downloadUrl_ = std::move(downloadUrl);
    choices_ = std::move(choices);
}

std::wstring CDownloadInstaller::StagingFolderFor(const std::wstring& installFolder,
                                                  const std::wstring& oldInstallFolder) {
    std::filesystem::path folder = Utils::ToFsPath(installFolder).lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();  // "a/b/" names b
    const std::filesystem::path parent = folder.parent_path();
    if (folder.has_filename() && !parent.empty() && parent != folder) {
        std::filesystem::path staging = parent / ("." + folder.filename().string() + ".download");
        if (!Inside(staging, oldInstallFolder) && Utils::MakePrivateFolder(Wide(staging)))
            return Wide(staging);
    }
    const std::wstring temporary = Utils::GetTempFolder();
    if (!temporary.empty() && !Inside(Utils::ToFsPath(temporary), oldInstallFolder)) return temporary;
    return std::wstring();
}

std::wstring CDownloadInstaller::StagedPackagePath(const std::wstring& installFolder,
                                                   const std::wstring& oldInstallFolder) {
    const std::wstring staging = StagingFolderFor(installFolder, oldInstallFolder);
    return Utils::JoinPath(staging.empty() ? installFolder : staging, kPackageName);
}

std::wstring CDownloadInstaller::TemporaryUninstallerPath() {
    const std::wstring folder = Utils::GetTempFolder();
    return folder.empty() ? std::wstring() : Utils::JoinPath(folder, kTemporaryUninstallerName);
}

void CDownloadInstaller::Start() {
    const std::wstring& oldUninstaller = choices_.oldUninstaller;
    const std::wstring oldFolder =
        oldUninstaller.empty() ? std::wstring() : Wide(Utils::ToFsPath(oldUninstaller).parent_path());
    packagePath_ = StagedPackagePath(choices_.installFolder, oldFolder);
    UTILS_LOG("DL_TYPE=%d\r\n", Config().DownloadType);
    PrepareWorkers();
    downloader_->Start();
}

void CDownloadInstaller::PrepareWorkers() {
    // A start into another folder than the workers were made for (the user changed the folder
    // after a failure) gets new ones: the old ones would fetch and run the package in the old
    // folder and leave it there.
    if (!createdForPackage_.empty() && createdForPackage_ != packagePath_) {
        downloader_.reset();
        installer_.reset();
        // What the old folder's download kept for a later run would never be resumed now.
        DeleteKeptDownload(Utils::ToNarrow(createdForPackage_, Utils::kCodePageAnsi));
        RemoveStagingIfEmpty(createdForPackage_);
    }
    createdForPackage_ = packagePath_;
    if (!downloader_) {
        downloader_ = downloaderFactory_(
            Config().DownloadType,
            // The workers' threads use the folder, package and uninstaller they were made for,
            // never choices_ or packagePath_, which the next start may change while a worker
            // still reports.
            [this, folder = choices_.installFolder, packagePath = packagePath_](int32_t code, double value,
                                                                                const std::wstring& text) {
                OnDownloadEvent(code, value, text, folder, packagePath, OldUninstaller());
            },
            downloadUrl_, packagePath_);
    }
    {
        std::lock_guard<std::mutex> lock(oldUninstallerMutex_);
        oldUninstaller_ = choices_.oldUninstaller;
    }
    if (installer_) {
        installer_->SetChoices(choices_);
    } else {
        installer_ = std::make_unique<CInstaller>(
            [this, packagePath = packagePath_](int32_t code, double value, const std::wstring& text) {
                OnInstallEvent(code, value, text, packagePath);
            },
            L"\"" + packagePath_ + L"\"", choices_);
    }
}

void CDownloadInstaller::StartAfterDownload(const std::wstring& oldUninstaller,
                                            const std::wstring& installFolder,
                                            const std::wstring& packagePath) {
    if (stopping_) return;
    if (!oldUninstaller.empty() && Utils::FileExists(oldUninstaller)) {
        StartUninstall(oldUninstaller, installFolder, packagePath);
    } else if (installer_) {
        installer_->Start();
    }
}

void CDownloadInstaller::StartUninstall(const std::wstring& oldUninstaller, const std::wstring& installFolder,
                                        const std::wstring& packagePath) {
    const std::wstring temporaryPath = TemporaryUninstallerPath();
    const std::wstring oldFolder = Wide(Utils::ToFsPath(oldUninstaller).parent_path());
    // The uninstaller runs from a copy, as it removes its own folder. Without the copy nothing
    // runs: the uninstall step fails and the chain ends there.
    std::string why = "no private temporary folder";
    if (temporaryPath.empty() || !CopyReplacing(oldUninstaller, temporaryPath, why)) {
        UTILS_LOG("copy of the old uninstaller failed: %s\r\n", why.c_str());
        OnUninstallEvent(
            UNIST_CODE_FAIL, 1,
            L"the old uninstaller could not be copied: " + Utils::ToWide(why, Utils::kCodePageUtf8),
            packagePath);
        return;
    }
    uninstaller_ = std::make_unique<UnInstaller>(
        [this, packagePath](int32_t code, double value, const std::wstring& text) {
            OnUninstallEvent(code, value, text, packagePath);
        },
        temporaryPath, oldFolder);
    // The product must not run while it is removed: with InsNew this waits, on the downloader's
    // thread, for the product in the old or the new folder to end.
    if (Config().InsNew && !WaitForProductExit({oldFolder, installFolder})) {
        if (stopping_) return;
        UTILS_LOG("the product still runs after the wait, nothing is uninstalled\r\n");
        OnUninstallEvent(UNIST_CODE_FAIL, 2, std::wstring(kProductExeName) + L" is still running",
                         packagePath);
        return;
    }
    uninstaller_->Start();
}

bool CDownloadInstaller::WaitForProductExit(const std::vector<std::wstring>& folders) {
    const auto deadline = std::chrono::steady_clock::now() + productExitWaitLimit_;
    while (FindRunningProcess(kProductExeName, folders) != 0) {
        if (stopping_ || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return !stopping_;
}

std::wstring CDownloadInstaller::OldUninstaller() const {
    std::lock_guard<std::mutex> lock(oldUninstallerMutex_);
    return oldUninstaller_;
}

void CDownloadInstaller::Forward(int32_t code, double value, const std::wstring& text) {
    if (windowCallback_) windowCallback_(code, value, text);
}

void CDownloadInstaller::OnDownloadEvent(int32_t code, double value, const std::wstring& text,
                                         const std::wstring& installFolder, const std::wstring& packagePath,
                                         const std::wstring& oldUninstaller) {
    // A failure's files go before the failure is told: a retry started on hearing of it must
    // not find its staging folder half removed.
    if (code == DL_CODE_FAIL) DeletePackageFiles(packagePath);
    Forward(code, value, text);
    switch (code) {
        case DL_CODE_START:
            if (!Utils::CreateDirectories(installFolder)) {
                UTILS_LOG_AS(kLogDownloadHandler, "install folder could not be created: %s\r\n",
                             Utils::LogText(installFolder).c_str());
            }
            break;
        case DL_CODE_PROGRESS:
            break;
        case DL_CODE_SUCCESS:
            UTILS_LOG_AS(kLogDownloadHandler, "DOWNLOAD_SUCCESS\r\n");
            StartAfterDownload(oldUninstaller, installFolder, packagePath);
            break;
        case DL_CODE_FAIL:
            break;
        case DL_CODE_RETRY:
            if (!stopping_ && downloader_) downloader_->Start();
            break;
        default:
            return;
    }
    UTILS_LOG_AS(kLogDownloadHandler, "%s\r\n", EngineEventName(code));
}

void CDownloadInstaller::OnInstallEvent(int32_t code, double value, const std::wstring& text,
                                        const std::wstring& packagePath) {
    // The package goes before the end is told, as for a failed download.
    if (code == INSTALL_SUCCESS || code == IST_CODE_FAIL) DeletePackageFiles(packagePath);
    Forward(code, value, text);
    switch (code) {
        case IST_CODE_START:
        case IST_CODE_PROGRESS:
        case INSTALL_SUCCESS:
        case IST_CODE_FAIL:
            break;
        default:
            return;
    }
    UTILS_LOG_AS(kLogInstallHandler, "%s\r\n", EngineEventName(code));
}

void CDownloadInstaller::OnUninstallEvent(int32_t code, double value, const std::wstring& text,
                                          const std::wstring& packagePath) {
    // The chain ends at a failed uninstall: the verified package would not be resumed by a
    // later run, and goes before the failure is told.
    if (code == UNIST_CODE_FAIL || code == UNIST_CODE_ERROR) DeletePackageFiles(packagePath);
    // The temporary copy has done its work once the uninstall step has ended either way.
    if (code == UNIST_CODE_SUCCESS || code == UNIST_CODE_FAIL || code == UNIST_CODE_ERROR)
        DeleteFileQuietly(TemporaryUninstallerPath());
    Forward(code, value, text);
    switch (code) {
        case UNIST_CODE_PROGRESS:
        case UNIST_CODE_FAIL:
        case UNIST_CODE_ERROR:
            break;
        case UNIST_CODE_SUCCESS:
            if (!stopping_ && installer_) installer_->Start();
            break;
        default:
            return;
    }
    UTILS_LOG_AS(kLogUninstallHandler, "%s\r\n", EngineEventName(code));
}

void CDownloadInstaller::DeletePackageFiles(const std::wstring& packagePath) {
    std::lock_guard<std::mutex> lock(g_rememberedMutex);
    DeleteFileQuietly(packagePath);
    DeleteFileQuietly(g_rememberedPackagePath);
    RemoveStagingIfEmpty(packagePath);
    RemoveStagingIfEmpty(g_rememberedPackagePath);
    g_rememberedPackagePath = packagePath;
}
