#pragma once
// The install session: one installation as both faces run it, the window and the unattended
// mode. It owns the engine; makes the checks that refuse an installation before it starts;
// maps the engine's events onto one progress bar; sends the funnel reports of the run (the
// download's start and end, success, and the failure reasons); and writes the settings and
// records of a successful installation. A face decides what to show and when to start; the
// session does the rest, so the two faces run the same installation.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/event_codes.h"
#include "install/install_choices.h"
#include "install/install_notice.h"
#include "install/install_records.h"

class CDownloadInstaller;

// --- Checks before an installation

// Why an installation does not start.
enum class InstallRefusal {
    kNone,
    kUninstallerRunning,  // the uninstaller's temporary copy "<Name>_un_asa.exe" runs
    kProductRunning,      // the product's Executable (the profile's; "Scrivex.exe") runs
    kInvalidFolder,       // the install folder is not absolute, cannot be created, its name is
                          // not allowed, or another user could change it
    kLowDiskSpace,        // less than kRequiredFreeGiB available in the install folder
};

// A running uninstaller copy (the one in the private temporary folder), then a running
// product, refuses the installation; with InsNew set nothing does (the engine waits for the
// product to end instead). The product is "Scrivex.exe" run from inside one of the folders
// (the previous and the chosen install folder), or, with none known, any "Scrivex.exe" of this
// user (FindRunningProcess): a program of another user that merely has the name decides nothing.
InstallRefusal CheckNothingRunning(const std::vector<std::wstring>& productFolders);
bool ProductRunning(const std::vector<std::wstring>& productFolders);

// Refuses a folder that is not absolute or whose name is not allowed (FolderNameAllowed); then,
// before anything is created, one whose nearest existing folder another user could change, or
// whose file system has less than kRequiredFreeGiB free (measured into freeGiB when given);
// then creates it and refuses it when another user could change it (SafeFromOtherUsers). A
// refused folder leaves behind none of the folders the check created. Nothing is downloaded
// into a refused folder.
InstallRefusal CheckInstallFolder(const std::wstring& folder, double* freeGiB = nullptr);

// True for a path that starts at the root ("/..."): an empty or relative text names no folder a
// user chose, only one below wherever the installer happened to be started.
bool IsAbsoluteFolder(const std::wstring& folder);

// False for a name holding a double quote or a control character (C0, DEL, C1): such a name
// cannot be passed whole on the package's command line, is refused by Windows as well, and a
// line break in it would split the lines a face prints.
bool FolderNameAllowed(const std::wstring& folder);

// True when the existing folder (made absolute against the current folder) and the way to it
// can be changed by no one but this user and root, so the package checked in it is the package
// that runs and no link planted there makes the installer write elsewhere.
bool SafeFromOtherUsers(const std::wstring& folder);

// Creates the folder with all missing parents; false when it cannot be (longer than 260
// characters, a file in the way, no permission).
bool CreateInstallFolder(const std::wstring& folder);

// The space available to this user on the file system that holds the folder, in GiB; 0 when
// it cannot be queried. An installation needs at least kRequiredFreeGiB.
constexpr double kRequiredFreeGiB = 1.0;
double FreeGiBFor(const std::wstring& folder);

// The network check's verdict on a Utils::CheckNetwork code: bad when the high half is not 0.
// Made only when IsCheckNet is set, after the choices are handed to the engine.
inline bool NetworkIsBad(uint32_t networkCode) {
    return (networkCode >> 16) != 0;
}

// --- After an installation

// "set.ini" [Install] in the install folder: APPStore (this installer's file name), AppName,
// DeviceID (a new GUID each time); then, when the product's data folder can be created,
// OVTelemetryIni = its "OVTelemetry.ini", whose [Init] UpdateTime gets the local time.
// False when set.ini could not be written.
bool WriteInstallSettings(const std::wstring& installFolder);

// What the window's dialog says for a failed installation (IST_CODE_FAIL value, text): the
// package's own text, "安装包安装失败" for a package that ended abnormally (the status or signal is
// in the log and the failure report), or "安装失败" when there is no text.
std::wstring InstallFailureText(double value, const std::wstring& text);

// Why a phase failed, in words for the unattended mode's failure line: for IST_CODE_FAIL the
// package's own "Error=" text, "package exited with status N", "package killed by signal ...",
// "安装包安装失败" (State=Fail), "the package could not be started"; for UNIST_CODE_FAIL and
// UNIST_CODE_ERROR the uninstaller's text likewise, "the uninstaller could not be started".
std::wstring InstallFailureReason(double value, const std::wstring& text);
std::wstring UninstallFailureReason(int32_t code, double value, const std::wstring& text);

// The installed folder after the package reported "InstPath=": the reported folder when it is
// absolute, exists as a folder, and is the chosen install folder or lies inside it (links
// resolved); otherwise the chosen folder stands and the log says why. The records, set.ini
// and the product's uninstaller are found through this folder, so a package cannot point them
// at a folder it did not install into (an empty value would mean the current folder).
std::wstring AcceptInstallPath(const std::wstring& reported, const std::wstring& chosen);

// --- The session

class InstallSession {
public:
    // events: where the engine's events go (the face's NoticeQueue::Callback); the face hands
    // each one back to OnNotice on its own thread, in posting order. Reads the previous
    // installation's records and the administrator rights.
    explicit InstallSession(InstallEventCallback events);
    // Waits for the engine's workers; events they post meanwhile still reach the callback.
    ~InstallSession();
    InstallSession(const InstallSession&) = delete;
    InstallSession& operator=(const InstallSession&) = delete;

    const InstallRecords& Previous() const { return previous_; }
    bool HasPrevious() const { return !previous_.installFolder.empty(); }
    const AdminRights& Rights() const { return rights_; }
    // The folder proposed for a new installation (DefaultInstallFolder).
    std::wstring DefaultFolder() const;

    // Hands the face's choices to the engine: the folder (the install folder from now on), the
    // shortcuts and the package's language. The session fills in the rights, read again now,
    // and the old uninstaller: the previous installation is removed first unless the folder is
    // the recorded one and its set.ini asks to go over it.
    void Prepare(InstallChoices choices);
    // Reports "installing" and starts the engine on the prepared choices.
    void Start();

    // The downloader's start is reported once per session, by whichever comes first: message
    // 1224 from outside or the first download start. True when this call made the report.
    bool ReportDownloaderStart();

    // The session's share of one engine event, before the face shows it: the funnel reports,
    // the download clock, the creeping install fraction, the folder and uninstaller the
    // package reports, set.ini when the package starts, and on success the records and
    // set.ini. Returns the bar's new percent for a download or install progress event.
    std::optional<int> OnNotice(const InstallNotice& notice);

    // Seconds since the last download start; 0 before any.
    double SecondsSinceDownloadStart() const;
    // The prepared folder, or the one inside it that the package reported (InstPath=).
    const std::wstring& InstallFolder() const { return installFolder_; }
    double CreepingFraction() const { return creepingFraction_; }
    CDownloadInstaller* Engine() const { return engine_.get(); }

private:
    InstallRecords previous_;
    AdminRights rights_;
    std::wstring installFolder_;
    std::wstring chosenFolder_;  // the prepared folder, whatever the package reports
    std::wstring reportedUninstaller_;
    double creepingFraction_ = 0.0;
    bool downloadStarted_ = false;
    uint32_t downloadStartTick_ = 0;
    bool downloaderStartReported_ = false;
    std::unique_ptr<CDownloadInstaller> engine_;
};
