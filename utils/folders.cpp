/*
 * Wide paths are converted to UTF-8 for the POSIX calls behind the executable path, the private
 * temporary folder, recursive folder creation, path joining and the existence and size checks.
 * GetTempFolder hands out its folder only after MakePrivateFolder has checked the folder's type,
 * owner and mode, and who can change the way to it.
 */
#include "utils/folders.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folder_trust.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace Utils {
namespace {

constexpr const char* kPrivateTempName = "~OrvaneTemp.92482B06FB471E17/";

std::string Narrow(const std::wstring& path) {
    return platform::WideToUtf8(path);
}

}  // namespace

std::wstring GetModuleFileName() {
    return platform::Utf8ToWide(platform::ModuleFilePath());
}

bool MakePrivateFolder(const std::wstring& path) {
    // lstat without a trailing separator, which would follow a link.
    std::string entry = Narrow(path);
    while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
    // A path of only separators shrinks to "/", so only an empty path fails here.
    if (entry.empty()) return false;
    struct stat st;
    if (lstat(entry.c_str(), &st) != 0) {
        // A missing entry is made and then read again with lstat, so a folder made here passes the
        // same checks as one that was found; any lstat error other than ENOENT fails.
        if (errno != ENOENT || mkdir(entry.c_str(), 0700) != 0 || lstat(entry.c_str(), &st) != 0)
            return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    // The mask drops group and others' write along with the type bits: mode 0777 becomes 0755.
    if ((st.st_mode & 022) != 0 && chmod(entry.c_str(), st.st_mode & 07755) != 0) return false;
    return platform::OnlyUsAndRootCanChange(entry);
}

std::wstring GetTempFolder() {
    const std::string folder = platform::TempPath() + kPrivateTempName;
    // The uninstaller of an earlier installation is copied here and run, so the folder must be
    // ours alone.
    if (!MakePrivateFolder(platform::Utf8ToWide(folder))) return {};
    return platform::Utf8ToWide(folder);
}

bool CreateDirectories(const std::wstring& path, std::size_t maxChars) {
    // The limit counts wide characters, not UTF-8 bytes.
    if (path.size() > maxChars) return false;
    auto makeOne = [](const std::wstring& dir) {
        const std::string narrow = Narrow(dir);
        struct stat st;
        if (stat(narrow.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
        // EEXIST covers a folder that appeared between stat and mkdir.
        return mkdir(narrow.c_str(), 0777) == 0 ||
               (errno == EEXIST && stat(narrow.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    };
    // Every prefix up to and including a separator, then the remainder after the last one.
    for (size_t pos = path.find(L'/'); pos != std::wstring::npos; pos = path.find(L'/', pos + 1)) {
        // For "a/b/c" this makes "a/" and then "a/b/", and the remainder step makes "a/b/c". With
        // a trailing "/" the remainder is empty, and the loop alone has made everything.
        if (!makeOne(path.substr(0, pos + 1))) return false;
    }
    size_t last = path.rfind(L'/');
    std::wstring rest = last == std::wstring::npos ? path : path.substr(last + 1);
    if (!rest.empty() && !makeOne(path)) return false;
    return true;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) return name;
    size_t skip = 0;
    while (skip < name.size() && name[skip] == L'/') ++skip;
    std::wstring out = folder;
    if (out.back() != L'/') out.push_back(L'/');
    // Leading separators of the name are dropped: ("/tmp", "//x") gives "/tmp/x".
    return out + name.substr(skip);
}

bool FileExists(const std::wstring& path) {
    struct stat st;
    return !path.empty() && stat(Narrow(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::wstring& path) {
    struct stat st;
    return !path.empty() && stat(Narrow(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSize(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

std::filesystem::path ToFsPath(const std::wstring& path) {
    return std::filesystem::path(platform::WideToUtf8(path));
}

}  // namespace Utils
