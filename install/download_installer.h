#pragma once
// CDownloadInstaller: chains the download of the package into a staging folder beside the
// install folder, the removal of a previous installation and the run of the package, and passes
// every event of every worker on to the window's callback before acting on it. The previous
// installation is removed only once the new package is downloaded and verified: a download that
// fails leaves it as it was.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/downloader.h"
#include "download/event_codes.h"
#include "install/install_choices.h"

class CInstaller;
class UnInstaller;

// The downloader for a DownloadType: 2 the system download service, 3 the multi-part
// downloader, any other value the single-stream downloader, whose client sends its own failure
// reasons to analytics (ReportDownloadClientReason).
std::unique_ptr<CDownloader> CreateDownloader(int32_t downloadType, DownloadCallback callback,
                                              const std::wstring& downloadUrl,
                                              const std::wstring& packagePath);

// The id of the first running process that is the program, or 0 when there is none or the
// process list cannot be read. The program is a process whose executable file name equals the
// name (case-sensitive) and whose executable lies inside one of the folders (empty entries are
// skipped); with no folder given, a process of this user with that name. Any user can give a
// program the name, so a process of another user elsewhere decides nothing.
uint32_t FindRunningProcess(const std::wstring& exeName, const std::vector<std::wstring>& folders = {});

// How long a new installation over a running product (-insnew) waits for the product to end
// before the uninstall step fails with "Scrivex.exe is still running".
constexpr std::chrono::milliseconds kProductExitWaitLimit = std::chrono::minutes(10);

class CDownloadInstaller {
public:
    using DownloaderFactory = std::function<std::unique_ptr<CDownloader>(
        int32_t downloadType, DownloadCallback callback, const std::wstring& downloadUrl,
        const std::wstring& packagePath)>;

    // windowCallback: where every worker's event goes (the face's notice queue).
    explicit CDownloadInstaller(InstallEventCallback windowCallback);
    // Waits for the workers: the uninstall run first, then the downloader, then the package run.
    // Events that arrive meanwhile are still passed on, but start no further phase.
    ~CDownloadInstaller();
    CDownloadInstaller(const CDownloadInstaller&) = delete;
    CDownloadInstaller& operator=(const CDownloadInstaller&) = delete;

    // The package's address and the choices the next Start works with.
    void Set(std::wstring downloadUrl, InstallChoices choices);
    const InstallChoices& Choices() const { return choices_; }

    // Starts the download; returns once the downloader has started. Once the package is
    // downloaded and verified, the old uninstaller runs when its file exists (with InsNew set,
    // after waiting on the downloader's thread until no "Scrivex.exe" runs), and the package
    // runs once it has succeeded. The downloader and the package runner are created by the
    // first Start and reused by later ones into the same folder; a Start into another folder
    // replaces them (after waiting for them).
    void Start();

    // The package's path as computed by the last Start (StagedPackagePath).
    const std::wstring& PackagePath() const { return packagePath_; }
    // The staging folder for an installation into installFolder: the private folder
    // ".<name>.download" beside it (created 0700, and used only when it is this
    // user's alone), so that the package lies on the install folder's file system where the old
    // uninstaller, which may remove the whole old folder, cannot reach it. The private temporary
    // folder when that folder cannot be used or lies inside oldInstallFolder; empty when
    // neither is available.
    static std::wstring StagingFolderFor(const std::wstring& installFolder,
                                         const std::wstring& oldInstallFolder);
    // "__Package_Scrivex.exe" in the staging folder (the part files and the resume record lie
    // beside it, so a later run resumes them); in the install folder when no staging folder is
    // available.
    static std::wstring StagedPackagePath(const std::wstring& installFolder,
                                          const std::wstring& oldInstallFolder);
    // The old uninstaller's temporary copy: "Scrivex_un_asa.exe" in the private temporary
    // folder, or empty when that folder is not available.
    static std::wstring TemporaryUninstallerPath();

    // Replaces CreateDownloader (tests).
    void SetDownloaderFactory(DownloaderFactory factory) { downloaderFactory_ = std::move(factory); }
    // For tests: how long -insnew waits for a running product (kProductExitWaitLimit).
    void SetProductExitWaitLimit(std::chrono::milliseconds limit) { productExitWaitLimit_ = limit; }

private:
    // installFolder, packagePath: the folder and package the reporting worker was made for.
    // oldUninstaller: the one the current Start was made with.
    void OnDownloadEvent(int32_t code, double value, const std::wstring& text,
                         const std::wstring& installFolder, const std::wstring& packagePath,
                         const std::wstring& oldUninstaller);
    void OnInstallEvent(int32_t code, double value, const std::wstring& text,
                        const std::wstring& packagePath);
    void OnUninstallEvent(int32_t code, double value, const std::wstring& text,
                          const std::wstring& packagePath);
    // After a verified download: the old uninstaller when its file exists, else the package.
    void StartAfterDownload(const std::wstring& oldUninstaller, const std::wstring& installFolder,
                            const std::wstring& packagePath);
    // Deletes the package and the remembered one, and the staging folder once it is empty.
    void DeletePackageFiles(const std::wstring& packagePath);
    // Makes the downloader and the package runner for packagePath_ (replacing those made for
    // another folder) and hands the runner the choices.
    void PrepareWorkers();
    // Runs a copy of the old uninstaller from the temporary folder.
    void StartUninstall(const std::wstring& oldUninstaller, const std::wstring& installFolder,
                        const std::wstring& packagePath);
    // False when the orchestrator stops or the limit passes first.
    bool WaitForProductExit(const std::vector<std::wstring>& folders);
    void Forward(int32_t code, double value, const std::wstring& text);
    std::wstring OldUninstaller() const;

    std::unique_ptr<UnInstaller> uninstaller_;
    std::unique_ptr<CDownloader> downloader_;
    std::unique_ptr<CInstaller> installer_;
    std::wstring downloadUrl_;
    InstallChoices choices_;
    std::wstring packagePath_;
    std::wstring createdForPackage_;  // the package path the downloader and runner were made for
    InstallEventCallback windowCallback_;
    DownloaderFactory downloaderFactory_;
    std::atomic<bool> stopping_{false};
    std::chrono::milliseconds productExitWaitLimit_ = kProductExitWaitLimit;
    // The old uninstaller of the current Start: set on the caller's thread, read by the
    // downloader's thread once the package is verified.
    mutable std::mutex oldUninstallerMutex_;
    std::wstring oldUninstaller_;
};
