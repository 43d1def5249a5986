#include "platform/folder_trust.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

// More links than this on the way counts as a loop.
constexpr int kMaxLinks = 40;

bool TrustedOwner(uid_t owner) {
    return owner == 0 || owner == geteuid();
}

// Root's group, or this user's own group (named after the user and the user's primary group),
// with no member listed but this user and root.
bool TrustedGroup(gid_t group) {
    std::vector<char> buffer(16384);
    struct passwd pw;
    struct passwd* user = nullptr;
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size() / 2, &user) != 0 || !user) return false;
    struct group gr;
    struct group* found = nullptr;
    char* groupBuffer = buffer.data() + buffer.size() / 2;
    if (getgrgid_r(group, &gr, groupBuffer, buffer.size() / 2, &found) != 0 || !found) return false;
    const std::string userName = user->pw_name;
    const bool ours = group == 0 || (group == user->pw_gid && userName == found->gr_name);
    if (!ours) return false;
    for (char** member = found->gr_mem; member && *member; ++member) {
        const std::string name = *member;
        if (name != userName && name != "root") return false;
    }
    return true;
}

bool HasAccessList(const std::string& path) {
    return lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
}

// Someone other than this user and root may create, rename or remove entries in the folder.
bool OthersMayWrite(const std::string& path, const struct stat& st) {
    if (!TrustedOwner(st.st_uid)) return true;  // its owner may always make it writable
    if (st.st_mode & S_IWOTH) return true;
    if (st.st_mode & S_IWGRP) return !TrustedGroup(st.st_gid) || HasAccessList(path);
    return false;
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string Parent(const std::string& folder) {
    const std::size_t slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// The names of a path in reverse order, so that the next one is at the back.
void PushNames(const std::string& path, std::vector<std::string>& pending) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    for (auto it = names.rbegin(); it != names.rend(); ++it) pending.push_back(*it);
}

}  // namespace

bool OnlyUsAndRootCanChange(const std::string& absoluteFolder) {
    if (absoluteFolder.empty() || absoluteFolder[0] != '/') return false;
    std::vector<std::string> pending;
    PushNames(absoluteFolder, pending);

    std::string current = "/";
    struct stat here;
    if (lstat(current.c_str(), &here) != 0 || !TrustedOwner(here.st_uid)) return false;
    int links = 0;
    while (!pending.empty()) {
        const std::string name = pending.back();
        pending.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            current = Parent(current);
            if (lstat(current.c_str(), &here) != 0) return false;
            continue;
        }
        const std::string next = Join(current, name);
        struct stat entry;
        if (lstat(next.c_str(), &entry) != 0 || !TrustedOwner(entry.st_uid)) return false;
        // An entry of a folder others may write to can be renamed away and replaced, unless
        // the folder is sticky and the entry is ours.
        if (OthersMayWrite(current, here) && !(here.st_mode & S_ISVTX)) return false;
        if (S_ISLNK(entry.st_mode)) {
            if (++links > kMaxLinks) return false;
            std::vector<char> target(4096);
            const ssize_t length = readlink(next.c_str(), target.data(), target.size());
            if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return false;
            const std::string to(target.data(), static_cast<std::size_t>(length));
            if (to[0] == '/') {
                current.assign(1, '/');
                if (lstat(current.c_str(), &here) != 0) return false;
            }
            PushNames(to, pending);
            continue;
        }
        if (!S_ISDIR(entry.st_mode)) return false;
        current = next;
        here = entry;
    }
    // The folder itself: no one else may add, rename or remove anything in it, sticky or not.
    return S_ISDIR(here.st_mode) && !OthersMayWrite(current, here);
}

bool OnlyUsAndRootCanChangeFile(const std::string& absoluteFile) {
    if (absoluteFile.empty() || absoluteFile[0] != '/' || absoluteFile.back() == '/') return false;
    if (!OnlyUsAndRootCanChange(Parent(absoluteFile))) return false;
    char resolved[PATH_MAX];
    if (!realpath(absoluteFile.c_str(), resolved)) return false;
    const std::string file = resolved;
    struct stat st;
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // A file's owner may always make it writable; write for others or an untrusted group lets
    // them change what runs.
    if (OthersMayWrite(file, st)) return false;
    return file == absoluteFile || OnlyUsAndRootCanChange(Parent(file));
}

}  // namespace platform
