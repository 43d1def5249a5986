#pragma once
// Operating system, user, locale, network and disk queries.
#include <cstdint>
#include <string>

namespace platform {

std::string OsPrettyName();  // PRETTY_NAME of /etc/os-release, else "Linux"
bool NativeIs64Bit();        // uname machine is x86_64 or aarch64
bool IsEffectiveRoot();
bool IsAdminAccount(const std::string& userName);  // root or in group sudo, wheel or admin
bool ConsoleUserName(std::string& name);           // $SUDO_USER, $PKEXEC_UID's user, real uid's user
void NewGuid(unsigned char bytes[16]);             // random (version 4)

// The user's interface language as a Windows language id (for example 2052 for zh_CN, 1033
// for en_US), from LC_ALL / LC_MESSAGES / LANG; 1033 when unknown.
uint16_t UserDefaultUiLanguageId();

// Network connectivity code: high half 0 internet, 1 none, 2 limited or portal; low half 0.
uint32_t NetworkConnectivityCode();

struct DiskSpace {
    uint64_t freeBytesAvailable = 0, totalBytes = 0, totalFreeBytes = 0;
};
// statvfs on the nearest existing ancestor of the path; false with errno-style code on failure.
bool QueryDiskSpace(const std::string& path, DiskSpace& space, long& errorCode);

uint32_t CurrentProcessId();
uint32_t CurrentThreadId();
void SetCurrentThreadName(const std::string& name);  // cut to 15 bytes

// One UTF-8 line of debug output, written to stderr with a single write(2).
void OutputDebugText(const std::string& utf8);

}  // namespace platform
