#pragma once
// Queries about the operating system, the user, the network and the disk.
#include <cstdint>
#include <string>

namespace Utils {

struct OsVersion {
    std::wstring family;  // "Windows" in the name table below; "Linux" from the Linux query
    std::wstring name;
};

// The Windows version-name table as a pure function of the version numbers (build cut to its
// low 16 bits by the caller's query): "XP-", "2K", "XP", "Server 2003", "Server 2003 R2",
// "XP+", "Vista", "7", "8", "8.1", "8.1+", "10", "10+", or "major.minor.build".
std::wstring WindowsVersionName(uint32_t major, uint32_t minor, uint32_t build, bool serverR2);

// On Linux: family "Linux", name from /etc/os-release (PRETTY_NAME), "Linux" when missing.
OsVersion GetOsVersion();

bool Is64BitOs();

// 32 hexadecimal characters of a fresh random GUID, formatted
// "%08X%04X%04x%02X%02X%02X%02X%02X%02X%02X%02X" (third group lower case).
std::wstring NewGuidString();

// The installer process runs with administrator rights (effective uid 0 on Linux).
bool IsRunAsAdmin();
// The account has administrator privilege (root, or a member of sudo, wheel or admin).
bool IsUserAdmin(const std::wstring& userName);
// The user logged on at the console; false when it cannot be told.
bool GetConsoleUserName(std::wstring& name);

// High 16 bits: 0 connected to the internet, 1 no connectivity at all, 2 connected but not to
// the internet. Low 16 bits: the connectivity flags (0 on Linux). 0 when the network monitor
// cannot be created.
uint32_t CheckNetwork();

class HardDiskManager {
public:
    virtual ~HardDiskManager() = default;
    // Fills the three counters for the file system holding the path (its nearest existing
    // ancestor). On failure logs the error code and keeps the previous counters.
    bool CheckFreeSpace(const std::wstring& directory);
    uint64_t FreeBytesAvailable() const { return freeBytesAvailable_; }
    uint64_t TotalBytes() const { return totalBytes_; }
    uint64_t TotalFreeBytes() const { return totalFreeBytes_; }

private:
    uint64_t freeBytesAvailable_ = 0;
    uint64_t totalBytes_ = 0;
    uint64_t totalFreeBytes_ = 0;
};

// Milliseconds of a monotonic clock, wrapping at 32 bits like the system tick count.
uint32_t TickCount();

class Stopwatch {
public:
    void Start();
    // Seconds since Start(); 0 when not running. Wrap-safe 32-bit tick arithmetic.
    float Elapsed() const;
    bool IsRunning() const { return running_; }

private:
    uint32_t startTick_ = 0;
    bool running_ = false;
};

}  // namespace Utils
