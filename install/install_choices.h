#pragma once
// The choices one installation is made with, as one record: the face fills in the folder, the
// shortcuts and the language; the install session adds the rights and the old uninstaller; the
// orchestrator keeps the record and the package runner puts it on the package's command line.
#include <string>

struct InstallChoices {
    // Where the product goes (the package's -instdir= and /D=); none when empty.
    std::wstring installFolder = {};
    // A shortcut on the desktop (-dsc=).
    bool desktopShortcut = true;
    // A quick-launch (taskbar) shortcut (-ssc=).
    bool quickLaunch = true;
    // The desktop's user is an administrator (-adminact=).
    bool consoleUserAdmin = true;
    // This process runs with administrator rights (-authorizationact=).
    bool processRights = true;
    // The locale the package installs the product in (-inslang=); the package's own when empty.
    std::wstring installLanguage = {};
    // The previous installation's uninstaller, run before the download; none when empty.
    std::wstring oldUninstaller = {};
};
