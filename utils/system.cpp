/*
 * Answers system queries by passing them to the platform layer and converting between UTF-8 and
 * wide text, alongside a pure mapping from Windows version numbers to names. CheckNetwork splits
 * the platform's packed code only to log it, HardDiskManager keeps the three disk counters from
 * its last successful query, and Stopwatch measures seconds on TickCount's wrapping millisecond
 * clock.
 */
#include "utils/system.h"

#include <time.h>

#include <cwchar>

#include "platform/system_info.h"
#include "platform/utf8.h"
#include "utils/log.h"

namespace Utils {

// Every major of 4 or less gives "XP-"; a major with no entry falls through to the numbers, so
// major 11, minor 2, build 7 gives "11.2.7".
std::wstring WindowsVersionName(uint32_t major, uint32_t minor, uint32_t build, bool serverR2) {
    if (major <= 4) return L"XP-";
    if (major == 5) {
        if (minor == 0) return L"2K";
        if (minor == 1) return L"XP";
        if (minor == 2) return serverR2 ? L"Server 2003 R2" : L"Server 2003";
        return L"XP+";
    }
    if (major == 6) {
        switch (minor) {
            case 0:
                return L"Vista";
            case 1:
                return L"7";
            case 2:
                return L"8";
            case 3:
                return L"8.1";
            default:
                return L"8.1+";
        }
    }
    if (major == 10) return minor == 0 ? L"10" : L"10+";
    return std::to_wstring(major) + L"." + std::to_wstring(minor) + L"." + std::to_wstring(build);
}

OsVersion GetOsVersion() {
    return {L"Linux", platform::Utf8ToWide(platform::OsPrettyName())};
}

bool Is64BitOs() {
    return platform::NativeIs64Bit();
}

std::wstring NewGuidString() {
    unsigned char b[16];
    platform::NewGuid(b);
    // The GUID's fields as the system lays them out: a 32-bit, two 16-bit, then 8 bytes.
    const unsigned data1 = (unsigned{b[0]} << 24) | (unsigned{b[1]} << 16) | (unsigned{b[2]} << 8) | b[3];
    const unsigned data2 = (unsigned{b[4]} << 8) | b[5];
    const unsigned data3 = (unsigned{b[6]} << 8) | b[7];
    wchar_t text[40];
    // The 32 digits and the terminating zero fit in the 40-character buffer.
    swprintf(text, 40, L"%08X%04X%04x%02X%02X%02X%02X%02X%02X%02X%02X", data1, data2, data3, b[8], b[9],
             b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

bool IsRunAsAdmin() {
    return platform::IsEffectiveRoot();
}

bool IsUserAdmin(const std::wstring& userName) {
    return platform::IsAdminAccount(platform::WideToUtf8(userName));
}

bool GetConsoleUserName(std::wstring& name) {
    std::string narrow;
    if (!platform::ConsoleUserName(narrow)) return false;
    name = platform::Utf8ToWide(narrow);
    return true;
}

uint32_t CheckNetwork() {
    const uint32_t code = platform::NetworkConnectivityCode();
    // The state is the high 16 bits and the flags the low 16: code 0x00010005 is state 1 and logs
    // connectivity 5.
    const uint32_t state = code >> 16;
    const int connectivity = static_cast<int>(code & 0xFFFF);
    if (state == 1) UTILS_LOG("GetConnectivity %d", connectivity);
    if (state == 2) UTILS_LOG("get_IsConnectedToInternet:%d", 0);
    return code;
}

bool HardDiskManager::CheckFreeSpace(const std::wstring& directory) {
    platform::DiskSpace space;
    long errorCode = 0;
    if (!platform::QueryDiskSpace(platform::WideToUtf8(directory), space, errorCode)) {
        UTILS_LOG("HardDiskManager::CheckFreeSpace FAIL code=%ld\r\n", errorCode);
        return false;
    }
    freeBytesAvailable_ = space.freeBytesAvailable;
    totalBytes_ = space.totalBytes;
    totalFreeBytes_ = space.totalFreeBytes;
    return true;
}

uint32_t TickCount() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Truncating keeps the low 32 bits of the millisecond count, so the value wraps after about
    // 49.7 days.
    return static_cast<uint32_t>(ms);
}

void Stopwatch::Start() {
    startTick_ = TickCount();
    running_ = true;
}

float Stopwatch::Elapsed() const {
    if (!running_) return 0.0f;
    // Unsigned subtraction absorbs one wrap: a start of 4294967000 and a current tick of 704 give
    // 1000 ticks, 1.0 second.
    return static_cast<float>(static_cast<uint32_t>(TickCount() - startTick_)) / 1000.0f;
}

}  // namespace Utils
