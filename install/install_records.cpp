/*
 * Reads, checks and writes the registry record of the previous installation and derives folders
 * from it. ReadInstallRecords fills InstallRecords from two registry values. TrustedRecords then
 * empties it when StaleRecordReason finds a path others could change. DefaultInstallFolder,
 * ResolveInstallFolder and SkipUninstall decide the folder and whether the old uninstaller is
 * passed on. WriteInstallRecords stores the new values after success, and OpenProduct and
 * ProductDataFolder serve the finished installation.
 */
#include "install/install_records.h"

#include <filesystem>

#include "platform/folder_trust.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/shell.h"
#include "utils/folders.h"
#include "utils/log.h"
#include "utils/message_pump.h"
#include "utils/product_profile.h"
#include "utils/registry.h"
#include "utils/system.h"
#include "utils/text.h"

namespace {

constexpr std::size_t kMaxEnvironmentChars = 260;
const wchar_t* const kFolderName = product_profile::kFolderName;

std::wstring Wide(const std::string& utf8) {
    return Utils::ToWide(utf8, Utils::kCodePageUtf8);
}

// The APPDATA folder, or empty when it cannot be read or is longer than 260 characters.
std::wstring AppDataFolder() {
    const std::wstring folder = Wide(platform::AppDataFolder());
    // An over-long APPDATA reads as unreadable, so DefaultInstallFolder falls back to the
    // program-files folder.
    return folder.size() > kMaxEnvironmentChars ? std::wstring() : folder;
}

std::filesystem::path AsFolder(const std::wstring& path) {
    std::filesystem::path folder = Utils::ToFsPath(path);
    folder = folder.lexically_normal();
    // lexically_normal keeps a trailing separator as an empty filename, so "/opt/a/" becomes
    // "/opt/a" here. "/" has no relative path and stays as it is.
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    return folder;
}

}  // namespace

AdminRights QueryAdminRights() {
    AdminRights rights;
    std::wstring user;
    // When the console user's name cannot be read, that user counts as no administrator.
    rights.consoleUserAdmin = Utils::GetConsoleUserName(user) && Utils::IsUserAdmin(user);
    rights.runAsAdmin = Utils::IsRunAsAdmin();
    return rights;
}

InstallRecords ReadInstallRecords() {
    InstallRecords records;
    uint32_t type = 0;
    // The type out-parameter is not looked at; a failed read leaves the field empty.
    if (!Utils::ReadRegString(L"InstallPath", type, records.installFolder)) records.installFolder.clear();
    if (!Utils::ReadRegString(L"UnInstallEp", type, records.uninstallerPath)) records.uninstallerPath.clear();
    if (records.uninstallerPath.empty() && !records.installFolder.empty()) {
        records.uninstallerPath = Utils::JoinPath(records.installFolder, L"uninst.ep");
    }
    return records;
}

namespace {

std::string Narrow(const std::wstring& path) {
    return Utils::ToNarrow(path, Utils::kCodePageUtf8);
}

bool Exists(const std::wstring& path) {
    std::error_code error;
    return std::filesystem::exists(Utils::ToFsPath(path), error);
}

// Why a record may not be acted on, or null when it may.
const char* StaleRecordReason(const InstallRecords& records) {
    const std::wstring& folder = records.installFolder;
    // Only a leading "/" counts as absolute, so any relative or drive-letter path is stale at
    // once.
    if (folder.empty() || folder[0] != L'/') return "its folder is not absolute";
    const std::string absolute = std::filesystem::path(Narrow(folder)).lexically_normal().string();
    // A missing folder passes this test; only an existing one is checked for who may change it.
    if (Exists(folder) && !platform::OnlyUsAndRootCanChange(absolute))
        return "others could change its folder";
    const std::wstring& uninstaller = records.uninstallerPath;
    // An existing uninstaller is stale when its path is relative or others could change it; a
    // missing one passes.
    if (!uninstaller.empty() && Exists(uninstaller) &&
        (uninstaller[0] != L'/' || !platform::OnlyUsAndRootCanChangeFile(Narrow(uninstaller))))
        return "others could change its uninstaller";
    const std::wstring product = Utils::JoinPath(folder, product_profile::kExecutable);
    if (Exists(product) && !platform::OnlyUsAndRootCanChangeFile(Narrow(product)))
        return "others could change its product";
    return nullptr;
}

}  // namespace

InstallRecords TrustedRecords(const InstallRecords& records) {
    // No record at all passes unchanged and logs nothing.
    if (records.installFolder.empty() && records.uninstallerPath.empty()) return records;
    const char* why = StaleRecordReason(records);
    if (!why) return records;
    UTILS_LOG("previous installation record ignored, %s: %s (uninstaller %s)\r\n", why,
              Utils::LogText(records.installFolder).c_str(), Utils::LogText(records.uninstallerPath).c_str());
    return InstallRecords{};
}

std::wstring DefaultInstallFolder(const InstallRecords& records, const AdminRights& rights) {
    // The recorded folder is proposed only while its uninstaller file is still there; otherwise a
    // fresh default is built.
    if (!records.installFolder.empty() && Utils::FileExists(records.uninstallerPath))
        return records.installFolder;
    std::wstring base;
    // Without administrator rights (which the installer always has on systems that demand
    // them at start) the program-files folder cannot be written; the user's own folder is.
    if ((rights.consoleUserAdmin && rights.runAsAdmin) || !rights.runAsAdmin) {
        const std::wstring appData = AppDataFolder();
        if (!appData.empty()) base = Utils::JoinPath(appData, L"kelmora");
    }
    if (base.empty()) base = Wide(platform::ProgramFilesFolder());
    return Utils::JoinPath(base, kFolderName);
}

std::wstring DefaultInstallFolder(const InstallRecords& records) {
    return DefaultInstallFolder(records, QueryAdminRights());
}

bool SameFolder(const std::wstring& a, const std::wstring& b) {
    if (a.empty() || b.empty()) return false;
    // Folders match when the path from one to the other is ".". Example: "/opt/a/b/.." against
    // "/opt/a/" gives "/opt/a" both times.
    return AsFolder(a).lexically_relative(AsFolder(b)) == std::filesystem::path(".");
}

std::wstring ResolveInstallFolder(const std::wstring& chosenFolder, const std::wstring& defaultFolder) {
    if (SameFolder(chosenFolder, defaultFolder)) return defaultFolder;
    // Only backslashes are replaced before the product folder name is appended; the choice is not
    // normalised further.
    return Utils::JoinPath(Utils::ReplaceAll(chosenFolder, L"\\", L"/"), kFolderName);
}

bool SkipUninstall(const std::wstring& installFolder, const std::wstring& recordedInstallFolder) {
    if (!SameFolder(installFolder, recordedInstallFolder)) return false;
    const std::wstring setIni = Utils::JoinPath(installFolder, L"set.ini");
    // A missing file or key reads as "true", so the uninstall is skipped only on an explicit
    // "false".
    return platform::GetProfileString(L"Uninstall", L"IsOverride", L"true", setIni, 20) == L"false";
}

void WriteInstallRecords(const std::wstring& installedFolder, const std::wstring& installedUninstallerPath) {
    if (!Utils::WriteRegString(L"InstallPath", installedFolder)) {
        UTILS_LOG("InstallPath could not be written\r\n");
    }
    std::wstring uninstaller = installedUninstallerPath;
    if (uninstaller.empty()) uninstaller = Utils::JoinPath(installedFolder, L"uninst.ep");
    // The uninstaller value is written only for an existing file, so an earlier value stays
    // otherwise.
    if (Utils::FileExists(uninstaller) && !Utils::WriteRegString(L"UnInstallEp", uninstaller)) {
        UTILS_LOG("UnInstallEp could not be written\r\n");
    }
}

void OpenProduct(const std::wstring& startUrl, const std::wstring& productExePath, void* window) {
    // Addresses of five characters or fewer are not opened.
    if (startUrl.size() > 5) platform::ShellOpen(Utils::ToNarrow(startUrl, Utils::kCodePageUtf8));
    if (!productExePath.empty() && Utils::FileExists(productExePath)) {
        Utils::PumpMessages(window);
        platform::ShellOpen(Utils::ToNarrow(productExePath, Utils::kCodePageUtf8));
    }
}

std::wstring ProductDataFolder() {
    // The user's own folder at any length: a shorter stand-in outside it would be a folder that
    // other users share, and one of them could create it first.
    const std::wstring base = Wide(platform::AppDataFolder());
    return Utils::JoinPath(Utils::JoinPath(base, L"OrvaneData"), product_profile::kName);
}
