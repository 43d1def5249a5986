#pragma once
// What the tracker reports about the machine: the operating-system name and version, the
// 64-bit flag, the user-agent text, the locale triple and the screen size.
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::telemetry {

struct NtVersion {
    uint32_t major = 0, minor = 0, build = 0;  // build: the low 16 bits of the build number
};

// The Windows version-name table: "XP-" without a version, "2K", "XP", "XP64",
// "Server 2003 R2", "Server 2003", "XP+", "Vista64"/"Vista", "7"/"7-32", "8"/"8-32", "8.1",
// "8.1+", "10", "11", "11+", "major.minor.build" for other majors above 4.
std::string WindowsVersionName(const std::optional<NtVersion>& version, bool is64Bit, bool serverR2);

struct OsIdentity {
    std::string name;     // "Linux" here ("Windows" on the original platform)
    std::string version;  // the distribution's pretty name here
    bool is64Bit = false;
};
// The running system (the Linux query of the utilities layer).
OsIdentity CurrentOs();

// "Mozilla/5.0(" name " " version "; Win64;)" (or "Win32;)").
std::string UserAgentText(const OsIdentity& os);

struct LocaleTriple {
    std::string language, country, locale;
};
// An override holding "_" is split at its first "_" and kept as the locale; otherwise the
// system's ISO language and country (each at most 15 characters) give language_country.
// A system locale that names no country (C, POSIX, unset) leaves all three empty.
LocaleTriple DeriveLocale(const std::string& localeOverride, const std::string& systemLocale);
// LC_ALL, else LC_MESSAGES, else LANG.
std::string SystemLocaleName();

// The primary display's size in pixels; 0 x 0 until the window reports it (there may be no
// display at all). A running tracker re-registers its screen properties on a change.
void SetScreenSize(int width, int height);
int ScreenWidth();
int ScreenHeight();

}  // namespace orvane::telemetry
