/*
 * Works out the program's own path and the well-known folders. Each folder comes from an
 * environment variable, or from a chain of them, with a fixed or password-database fallback. An
 * empty variable counts the same as an unset one, and every folder except TempPath loses its
 * trailing slashes.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace platform {
namespace {

// An unset variable and an empty one both come back as "", so each caller's empty() check falls
// through to its fallback in either case.
std::string Env(const char* name) {
    const char* v = getenv(name);
    return v ? std::string(v) : std::string();
}

// Keeps a lone "/" so the root folder survives: "/home/u//" becomes "/home/u", and "/" stays "/".
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string ModuleFilePath() {
    std::vector<char> buffer(4096);
    // readlink neither terminates nor reports a cut, so a result that fills the whole buffer may
    // be cut short. The buffer grows 4096, 8192, 16384, 32768, and after four full reads the path
    // is given up as empty.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

std::string TempPath() {
    std::string dir = Env("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    // dir cannot be empty here, because of the "/tmp" fallback, so back() is valid.
    if (dir.back() != '/') dir.push_back('/');
    return dir;
}

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (!home.empty()) return WithoutTrailingSlash(home);
    // sysconf gives -1 when the system sets no limit; 16384 bytes is used for the entry buffer
    // then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return WithoutTrailingSlash(result->pw_dir);
    // Neither HOME nor a password entry with a home folder is available.
    return "/";
}

std::string AppDataFolder() {
    std::string dir = Env("APPDATA");
    if (dir.empty()) dir = Env("XDG_DATA_HOME");
    if (dir.empty()) dir = HomeFolder() + "/.local/share";
    return WithoutTrailingSlash(dir);
}

std::string LocalAppDataFolder() {
    std::string dir = Env("LOCALAPPDATA");
    if (dir.empty()) return AppDataFolder();
    return WithoutTrailingSlash(dir);
}

std::string ProgramFilesFolder() {
    return "/opt";
}

std::string SharedDocumentsFolder() {
    return "/var/tmp";
}

}  // namespace platform
