#pragma once
// Folders: the executable's path, the private temporary folder, directory creation.
#include <cstdint>
#include <filesystem>
#include <string>

namespace Utils {

// The full path of the running executable (empty when it cannot be read).
std::wstring GetModuleFileName();

// The user's temporary folder followed by "~OrvaneTemp.92482B06FB471E17/": returned when it
// exists or could be created, else empty.
std::wstring GetTempFolder();

// Makes sure the folder at the path is this user's alone, creating it (mode 0700, its parent
// must exist) when it is missing: true when it is a folder, not a link, owned by this user, not
// writable by others (group and others' write is taken away when it was not) and only this user
// and root can change the way to it (platform::OnlyUsAndRootCanChange).
bool MakePrivateFolder(const std::wstring& path);

// Creates every missing folder of the path, outermost first. False when the path is longer
// than maxChars characters (nothing is created) or when a creation fails. An install folder
// keeps the 260-character limit; a data folder is created at any length (kAnyLength).
constexpr std::size_t kMaxPathChars = 260;
constexpr std::size_t kAnyLength = static_cast<std::size_t>(-1);
bool CreateDirectories(const std::wstring& path, std::size_t maxChars = kMaxPathChars);

// Joins a folder and a name with exactly one separator ("/").
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

// A regular file, a link to one counting as one; a folder, FIFO, device or socket is no file.
bool FileExists(const std::wstring& path);
bool DirectoryExists(const std::wstring& path);

// The size of the file at a narrow path (as the C runtime file functions take it), in 64 bits
// so that files over 2 GiB are measured right; -1 when it cannot be read.
int64_t FileSize(const std::string& path);

// The path as the file-system library takes it, through UTF-8: the library's own conversion of
// wide text follows the C locale and throws on any non-ASCII name.
std::filesystem::path ToFsPath(const std::wstring& path);

}  // namespace Utils
