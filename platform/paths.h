#pragma once
// Well-known folders. Every folder is returned without a trailing separator except TempPath.
#include <string>

namespace platform {

std::string ModuleFilePath();         // readlink("/proc/self/exe")
std::string TempPath();               // $TMPDIR or /tmp, with a trailing "/"
std::string AppDataFolder();          // $APPDATA, else $XDG_DATA_HOME, else ~/.local/share
std::string LocalAppDataFolder();     // $LOCALAPPDATA, else AppDataFolder()
std::string ProgramFilesFolder();     // /opt (both the 32-bit and the native one)
std::string SharedDocumentsFolder();  // /var/tmp
std::string HomeFolder();             // $HOME, else the password entry's home

}  // namespace platform
