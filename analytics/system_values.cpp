/*
 * Maps NT version numbers to display names, reads the running system and the locale environment,
 * and formats the user-agent text. The screen size lives in two atomics that SetScreenSize writes
 * and the getters read from any thread. When an SDK instance exists, a new size is also pushed
 * into its super properties.
 */
#include "analytics/system_values.h"

#include <atomic>
#include <cstdlib>

#include "analytics/sdk/sdk.h"
#include "utils/system.h"
#include "utils/text.h"

namespace orvane::telemetry {
namespace {

std::atomic<int> g_screenWidth{0};
std::atomic<int> g_screenHeight{0};

}  // namespace

std::string WindowsVersionName(const std::optional<NtVersion>& version, bool is64Bit, bool serverR2) {
    if (!version) return "XP-";
    const uint32_t major = version->major, minor = version->minor, build = version->build;
    switch (major) {
        case 5:
            if (minor == 0) return "2K";
            if (minor == 1) return "XP";
            if (minor == 2) return is64Bit ? "XP64" : (serverR2 ? "Server 2003 R2" : "Server 2003");
            return "XP+";
        case 6:
            if (minor == 0) return is64Bit ? "Vista64" : "Vista";
            if (minor == 1) return is64Bit ? "7" : "7-32";
            if (minor == 2) return is64Bit ? "8" : "8-32";
            if (minor == 3) return "8.1";
            return "8.1+";
        case 10:
            if (minor != 0) return "11+";
            // Version 10.0 covers both names: build 19045 gives "10", build 22631 gives "11".
            return build < 22000 ? "10" : "11";
        default:
            // Majors up to 4 count as older than XP; any other unlisted major, such as 12.1 build
            // 5, prints as "12.1.5".
            if (major <= 4) return "XP-";
            return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
    }
}

OsIdentity CurrentOs() {
    const Utils::OsVersion os = Utils::GetOsVersion();
    OsIdentity identity;
    identity.name = Utils::ToNarrow(os.family, Utils::kCodePageUtf8);
    identity.version = Utils::ToNarrow(os.name, Utils::kCodePageUtf8);
    identity.is64Bit = Utils::Is64BitOs();
    return identity;
}

std::string UserAgentText(const OsIdentity& os) {
    return "Mozilla/5.0(" + os.name + " " + os.version + "; Win" + (os.is64Bit ? "64;)" : "32;)");
}

LocaleTriple DeriveLocale(const std::string& localeOverride, const std::string& systemLocale) {
    LocaleTriple triple;
    const std::size_t bar = localeOverride.find('_');
    // An override without "_" is ignored and the system locale is used instead. "en_US" yields en,
    // US and en_US.
    if (!localeOverride.empty() && bar != std::string::npos) {
        triple.language = localeOverride.substr(0, bar);
        triple.country = localeOverride.substr(bar + 1);
        triple.locale = localeOverride;
        return triple;
    }
    // "zh_CN.UTF-8@variant": language before "_", country up to "." or "@".
    const std::size_t sep = systemLocale.find('_');
    // A locale with no "_", as C or POSIX, or with a leading one leaves the triple empty.
    if (sep == std::string::npos || sep == 0) return triple;
    std::string language = systemLocale.substr(0, sep);
    std::string country = systemLocale.substr(sep + 1);
    // find_first_of returns npos when neither mark occurs, and substr then keeps the whole rest.
    country = country.substr(0, country.find_first_of(".@"));
    // An empty country, as in "en_.UTF-8", or a part over 15 characters also leaves the triple
    // empty.
    if (country.empty() || language.size() > 15 || country.size() > 15) return triple;
    triple.language = language;
    triple.country = country;
    triple.locale = language + "_" + country;
    return triple;
}

std::string SystemLocaleName() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty is skipped as if unset.
        if (value && *value) return value;
    }
    return {};
}

void SetScreenSize(int width, int height) {
    g_screenWidth = width;
    g_screenHeight = height;
    // The atomics are written first, so an initialisation that runs later reads the new size. An
    // existing instance gets both properties registered again.
    if (usage_analytics::Sdk::HasInstance()) {
        usage_analytics::PropertiesNode screen;
        screen.SetInt("$screen_height", height);
        screen.SetInt("$screen_width", width);
        usage_analytics::Sdk::RegisterSuperProperties(screen);
    }
}

int ScreenWidth() {
    return g_screenWidth;
}
int ScreenHeight() {
    return g_screenHeight;
}

}  // namespace orvane::telemetry
