#pragma once
// The previous installation and the records of a new one: the registry values "InstallPath"
// and "UnInstallEp" under the product's key, the folder rules, "set.ini" [Uninstall]
// IsOverride, opening the installed product, and the product's data folder.
#include <string>

struct InstallRecords {
    std::wstring installFolder;    // "InstallPath"; empty when not recorded
    std::wstring uninstallerPath;  // "UnInstallEp", or "uninst.ep" in installFolder
};

// The two rights answers, asked of the system together.
struct AdminRights {
    bool consoleUserAdmin = false;  // the console user has an administrator account
    bool runAsAdmin = false;        // this process runs with administrator rights
};
AdminRights QueryAdminRights();

// Missing values read as empty; a missing "UnInstallEp" with a recorded folder gives
// "uninst.ep" in that folder.
InstallRecords ReadInstallRecords();

// The records as far as they may be acted on: a record whose folder is not absolute, or whose
// folder, uninstaller or product ("Scrivex.exe" in the folder) exists but could be changed by
// another user (platform::OnlyUsAndRootCanChange and ...File), is stale: the folder may have
// gone and another user made one of the same name. A stale record is logged and read as no
// record, so nothing of it is copied, run or opened; the next successful installation writes
// over it.
InstallRecords TrustedRecords(const InstallRecords& records);

// The folder proposed on the install pages: the recorded folder when its uninstaller file
// exists; else "Scrivex" in "<APPDATA>/kelmora" when the console user is an administrator and
// this process has administrator rights, or when this process has no administrator rights at
// all (the program-files folder is not writable then); else "Scrivex" in the program-files
// folder.
std::wstring DefaultInstallFolder(const InstallRecords& records, const AdminRights& rights);
std::wstring DefaultInstallFolder(const InstallRecords& records);

// The install folder for a folder chosen on the custom page: the default folder itself when
// the choice is that folder, else the choice ("\" turned into "/") with "Scrivex" appended.
std::wstring ResolveInstallFolder(const std::wstring& chosenFolder, const std::wstring& defaultFolder);

// True when the install folder is the recorded one and its "set.ini" says [Uninstall]
// IsOverride=false: the new installation then goes over the old one without uninstalling.
bool SkipUninstall(const std::wstring& installFolder, const std::wstring& recordedInstallFolder);

// After a successful installation: "InstallPath" = installed folder; "UnInstallEp" = the
// reported uninstaller (or "uninst.ep" in the installed folder) when that file exists.
void WriteInstallRecords(const std::wstring& installedFolder, const std::wstring& installedUninstallerPath);

// Opens the start address (when longer than 5 characters) and then, after letting the window
// handle its pending messages, the product executable (when the file exists).
void OpenProduct(const std::wstring& startUrl, const std::wstring& productExePath, void* window);

// "<APPDATA>/OrvaneData/Scrivex" (APPDATA as platform::AppDataFolder gives it, which falls
// back to the user's own data folder), at whatever length: never a folder other users share.
std::wstring ProductDataFolder();

// True when the two paths name the same folder (compared as folders: trailing separators,
// "." and ".." parts do not matter).
bool SameFolder(const std::wstring& a, const std::wstring& b);
