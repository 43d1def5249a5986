#pragma once
// CDownloadInstaller: chains the removal of a previous installation, the download of the
// package into the install folder and the run of the package, and passes every event of every
// worker on to the window's callback before acting on it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

// The id of the first running process whose executable file name equals the name
// (case-sensitive), or 0 when there is none or the process list cannot be read.
uint32_t FindRunningProcess(const std::wstring& exeName);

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

    // Runs the old uninstaller (when its file exists; with InsNew set, first waits on this
    // thread until no "Scrivex.exe" runs) or else starts the download; returns once the first
    // worker has started. The downloader and the package runner are created by the first
    // Start and reused by later ones into the same folder; a Start into another folder
    // replaces them (after waiting for them).
    void Start();

    // "__Package_Scrivex.exe" in the install folder, as computed by the last Start.
    const std::wstring& PackagePath() const { return packagePath_; }
    static std::wstring PackagePathFor(const std::wstring& installFolder);
    // The old uninstaller's temporary copy: "Scrivex_un_asa.exe" in the private temporary
    // folder, or empty when that folder is not available.
    static std::wstring TemporaryUninstallerPath();

    // Replaces CreateDownloader (tests).
    void SetDownloaderFactory(DownloaderFactory factory) { downloaderFactory_ = std::move(factory); }

private:
    // installFolder, packagePath: the folder and package the reporting worker was made for.
    void OnDownloadEvent(int32_t code, double value, const std::wstring& text,
                         const std::wstring& installFolder, const std::wstring& packagePath);
    void OnInstallEvent(int32_t code, double value, const std::wstring& text,
                        const std::wstring& packagePath);
    void OnUninstallEvent(int32_t code, double value, const std::wstring& text);
    void DeletePackageFiles(const std::wstring& packagePath);
    // Makes the downloader and the package runner for packagePath_ (replacing those made for
    // another folder) and hands the runner the choices.
    void PrepareWorkers();
    // Runs a copy of the old uninstaller from the temporary folder.
    void StartUninstall(const std::wstring& oldUninstaller);
    void Forward(int32_t code, double value, const std::wstring& text);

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
};
