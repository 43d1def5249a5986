#pragma once
// The installer process from start to exit: start-up in its fixed order, then either the main
// window run modally or the unattended run ("-silent=true"), then shutdown in its fixed order.
#include <string>
#include <vector>

#include "utils/product_profile.h"

// Exit codes of the installer process. Stable: a retired value is never reused.
enum InstallerExitCode : int {
    kExitOk = 0,                // the window ended normally; unattended: the product is installed
    kExitDownloadFailed = 1,    // unattended: the download gave up
    kExitInstallFailed = 2,     // unattended: the package failed or could not be run
    kExitUninstallFailed = 3,   // unattended: the previous installation's uninstaller failed
    kExitRefused = 4,           // unattended: refused before starting (product running, invalid
                                // folder, low disk space, bad network); either face: no display
                                // for the window, or the single-instance lock cannot be taken
    kExitAnotherInstance = -1,  // another installer is running; nothing was shown
};

// The base name of the single-instance lock, "Installer_<product>" ("D1A547DB89C0BC61_" is put
// before it).
constexpr const wchar_t* kInstanceBaseName = product_profile::kInstanceBaseName;

// Runs the whole process life with the given arguments (the program path first) and returns
// the exit code.
int RunInstaller(const std::vector<std::wstring>& arguments);

// The crash report: the task "崩溃退出" and the crash event, then what is queued is sent.
void ReportProcessCrash();
