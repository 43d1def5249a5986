/*
 * Answers questions about the host through POSIX calls, the os-release files, environment
 * variables, GIO and libuuid. Each function stands alone and keeps no state between calls. Passwd
 * and group lookups use the reentrant _r forms with buffers sized by sysconf. Locale, network and
 * disk answers are mapped to the numeric codes the header describes.
 */
#include "platform/system_info.h"

#include <errno.h>
#include <gio/gio.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

namespace platform {
namespace {

std::vector<char> PwBuffer() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no limit, and 16384 bytes is used then.
    return std::vector<char>(size > 0 ? static_cast<size_t>(size) : 16384);
}

bool UserNameOf(uid_t uid, std::string& name) {
    auto buffer = PwBuffer();
    struct passwd pw;
    struct passwd* result = nullptr;
    // A uid with no passwd entry leaves result null and gives false, as does an empty name.
    if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &result) != 0 || !result || !result->pw_name)
        return false;
    name = result->pw_name;
    return !name.empty();
}

// Strips one matching pair of single or double quotes, then treats each backslash as escaping the
// next character, so a quoted a \" b yields a " b; an unquoted value is returned unchanged.
std::string Unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
        std::string out;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            out.push_back(value[i]);
        }
        return out;
    }
    return value;
}

}  // namespace

std::string OsPrettyName() {
    // An empty PRETTY_NAME keeps the search going, and the second file is read only when the first
    // gives nothing.
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        if (!in) continue;
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) == 0) {
                std::string value = Unquote(line.substr(12));
                if (!value.empty()) return value;
            }
        }
    }
    return "Linux";
}

bool NativeIs64Bit() {
    struct utsname u;
    if (uname(&u) != 0) return false;
    return std::strcmp(u.machine, "x86_64") == 0 || std::strcmp(u.machine, "aarch64") == 0;
}

bool IsEffectiveRoot() {
    return geteuid() == 0;
}

bool IsAdminAccount(const std::string& userName) {
    if (userName.empty()) return false;
    auto buffer = PwBuffer();
    struct passwd pw;
    struct passwd* result = nullptr;
    if (getpwnam_r(userName.c_str(), &pw, buffer.data(), buffer.size(), &result) != 0 || !result)
        return false;
    if (result->pw_uid == 0) return true;
    // When 64 slots are too few, getgrouplist returns -1 and sets count to the number needed; the
    // retry uses that size, and a second failure gives false.
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(userName.c_str(), result->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(userName.c_str(), result->pw_gid, groups.data(), &count) < 0) return false;
    }
    groups.resize(static_cast<size_t>(count));
    for (gid_t gid : groups) {
        long size = sysconf(_SC_GETGR_R_SIZE_MAX);
        std::vector<char> gbuf(size > 0 ? static_cast<size_t>(size) : 16384);
        struct group gr;
        struct group* gres = nullptr;
        int rc;
        // The group buffer doubles on ERANGE up to 1 MiB; a group that still cannot be resolved is
        // skipped rather than failing the whole check.
        while ((rc = getgrgid_r(gid, &gr, gbuf.data(), gbuf.size(), &gres)) == ERANGE &&
               gbuf.size() < (1u << 20))
            gbuf.resize(gbuf.size() * 2);
        if (rc != 0 || !gres || !gres->gr_name) continue;
        std::string_view name = gres->gr_name;
        if (name == "sudo" || name == "wheel" || name == "admin") return true;
    }
    return false;
}

bool ConsoleUserName(std::string& name) {
    const char* sudoUser = getenv("SUDO_USER");
    // SUDO_USER is returned as given, with no lookup of the account.
    if (sudoUser && *sudoUser) {
        name = sudoUser;
        return true;
    }
    const char* pkexecUid = getenv("PKEXEC_UID");
    if (pkexecUid && *pkexecUid) {
        char* end = nullptr;
        errno = 0;
        unsigned long uid = strtoul(pkexecUid, &end, 10);
        // PKEXEC_UID must parse to its end without overflow and name an existing user; otherwise
        // the real uid's user is used.
        if (errno == 0 && end && *end == '\0' && UserNameOf(static_cast<uid_t>(uid), name)) return true;
    }
    return UserNameOf(getuid(), name);
}

void NewGuid(unsigned char bytes[16]) {
    uuid_t id;
    uuid_generate_random(id);
    std::memcpy(bytes, id, 16);
}

uint16_t UserDefaultUiLanguageId() {
    std::string locale;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = getenv(var);
        if (v && *v) {
            locale = v;
            break;
        }
    }
    // "zh_CN.UTF-8@variant" -> language "zh", territory "CN"
    auto cut = locale.find_first_of(".@");
    if (cut != std::string::npos) locale.resize(cut);
    std::string language = locale, territory;
    auto underscore = locale.find('_');
    if (underscore != std::string::npos) {
        language = locale.substr(0, underscore);
        territory = locale.substr(underscore + 1);
    }
    struct Entry {
        const char* language;
        const char* territory;  // nullptr: the language's default
        uint16_t id;
    };
    static const Entry kTable[] = {
        {"zh", "CN", 2052},    {"zh", "SG", 4100},    {"zh", "TW", 1028},    {"zh", "HK", 3076},
        {"zh", "MO", 5124},    {"zh", nullptr, 2052}, {"en", "US", 1033},    {"en", "GB", 2057},
        {"en", "AU", 3081},    {"en", "CA", 4105},    {"en", nullptr, 1033}, {"ja", nullptr, 1041},
        {"ko", nullptr, 1042}, {"de", nullptr, 1031}, {"fr", nullptr, 1036}, {"es", nullptr, 3082},
        {"it", nullptr, 1040}, {"ru", nullptr, 1049}, {"pt", "BR", 1046},    {"pt", nullptr, 2070},
        {"nl", nullptr, 1043}, {"pl", nullptr, 1045}, {"tr", nullptr, 1055}, {"vi", nullptr, 1066},
        {"th", nullptr, 1054}, {"ar", nullptr, 1025}, {"id", nullptr, 1057},
    };
    // Two passes let an exact language and territory row beat the language's default: pt_BR gives
    // 1046 and pt_PT falls to 2070. Matching is case-sensitive, so en_us takes the en default, and
    // C matches no row and gives 1033.
    for (const auto& e : kTable)
        if (language == e.language && e.territory && territory == e.territory) return e.id;
    for (const auto& e : kTable)
        if (language == e.language && !e.territory) return e.id;
    return 1033;
}

uint32_t NetworkConnectivityCode() {
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    // With no monitor the code is 0, the same as full connectivity.
    if (!monitor) return 0;
    if (!g_network_monitor_get_network_available(monitor)) return 1u << 16;
    switch (g_network_monitor_get_connectivity(monitor)) {
        case G_NETWORK_CONNECTIVITY_FULL:
            return 0;
        case G_NETWORK_CONNECTIVITY_LIMITED:
        case G_NETWORK_CONNECTIVITY_PORTAL:
            return 2u << 16;
        case G_NETWORK_CONNECTIVITY_LOCAL:
        default:
            return 1u << 16;
    }
}

bool QueryDiskSpace(const std::string& path, DiskSpace& space, long& errorCode) {
    std::string probe = path.empty() ? std::string(".") : path;
    // Walk up to the nearest ancestor that exists: the folder being asked about is often
    // one the installer has yet to create.
    struct statvfs vfs;
    // On ENOENT or ENOTDIR, trailing slashes and the last component are dropped, as in /opt/a/b to
    // /opt/a to /opt. A bare relative name falls back to "." and an absolute one to "/", and
    // failing there ends the search. Any other errno, such as EACCES, is returned at once.
    for (;;) {
        if (statvfs(probe.c_str(), &vfs) == 0) break;
        if (errno != ENOENT && errno != ENOTDIR) {
            errorCode = errno;
            return false;
        }
        while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
        auto slash = probe.rfind('/');
        if (slash == std::string::npos) {
            if (probe == ".") {
                errorCode = ENOENT;
                return false;
            }
            probe = ".";
        } else if (slash == 0) {
            if (probe == "/") {
                errorCode = errno;
                return false;
            }
            probe = "/";
        } else {
            probe.resize(slash);
        }
    }
    // Block counts are in f_frsize units, with f_bsize used when that is zero; f_bavail counts
    // what an unprivileged user may use, while f_bfree includes reserved blocks.
    const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    space.freeBytesAvailable = static_cast<uint64_t>(vfs.f_bavail) * unit;
    space.totalBytes = static_cast<uint64_t>(vfs.f_blocks) * unit;
    space.totalFreeBytes = static_cast<uint64_t>(vfs.f_bfree) * unit;
    errorCode = 0;
    return true;
}

uint32_t CurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}

// The kernel's thread id, not the pthread_t value.
uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

void SetCurrentThreadName(const std::string& name) {
    // The kernel keeps 15 bytes; cut before a UTF-8 continuation byte rather than inside a
    // character.
    std::string cut = name.substr(0, 15);
    // name[cut.size()] is the first byte dropped; while it is a continuation byte, the last kept
    // byte belongs to a split character and is popped. Fourteen ASCII bytes followed by a
    // three-byte character keep only the fourteen.
    if (name.size() > 15) {
        while (!cut.empty() && (static_cast<unsigned char>(name[cut.size()]) & 0xC0) == 0x80) cut.pop_back();
    }
    // pthread_setname_np rejects names longer than 15 bytes, which is why the cut comes first.
    pthread_setname_np(pthread_self(), cut.c_str());
}

void OutputDebugText(const std::string& utf8) {
    size_t done = 0;
    // Loops over partial writes and retries on EINTR; any other error drops the rest without a
    // report.
    while (done < utf8.size()) {
        ssize_t n = write(STDERR_FILENO, utf8.data() + done, utf8.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace platform
