/*
 * Decides where the identity ini and the data folder live, then reads, repairs and rewrites the
 * [Base] identity in that ini through the platform profile functions, and makes new anonymous ids.
 * EstablishPaths must run first, because the other functions read state.dataDir or
 * state.identityIni. LoadOrCreateIdentity fills IdentityState from the file and calls SaveBase
 * whenever it creates or resets an id, so file and state agree when it returns. Writes go one
 * whole section at a time through WriteValues.
 */
#include "analytics/identity.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>

#include "analytics/sdk/json_text.h"
#include "platform/profile.h"
#include "platform/system_info.h"
#include "utils/text.h"

namespace orvane::telemetry {
namespace {

// Values are read into 128-character buffers, as the identity file has always been read.
constexpr std::size_t kValueBufferChars = 128;

std::wstring Wide(const std::string& s) {
    return Utils::ToWide(s, Utils::kCodePageUtf8);
}
std::string Narrow(const std::wstring& s) {
    return Utils::ToNarrow(s, Utils::kCodePageUtf8);
}

// A missing key or file yields the empty default, which callers treat as "not stored".
std::string ReadValue(const std::string& path, const char* section, const char* key, std::size_t buffer) {
    return Narrow(platform::GetProfileString(Wide(section), Wide(key), L"", Wide(path), buffer));
}

// The keys of one section in one replacement of the file: a first start writes the whole
// identity with one disk flush instead of one per key.
bool WriteValues(const std::string& path, const char* section,
                 const std::vector<std::pair<const char*, std::string>>& values) {
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    for (const auto& [key, value] : values) entries.emplace_back(Wide(key), Wide(value));
    return platform::WriteProfileStrings(Wide(section), entries, Wide(path));
}

void CreateFolder(const std::string& folder) {
    std::error_code ec;
    // The error_code overload keeps a failure from throwing; the error is dropped.
    std::filesystem::create_directories(folder, ec);
}

std::string WithSlash(std::string folder) {
    // An empty folder stays empty, and only '/' counts as a separator.
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');
    return folder;
}

}  // namespace

void EstablishPaths(IdentityState& state, const std::string& appName, const std::string& executableFolder,
                    const std::string& baseFolder) {
    std::string override;
    const std::string setIni = WithSlash(executableFolder) + "Set.ini";
    // The emptiness check keeps an empty folder from turning into a bare relative "Set.ini".
    if (!executableFolder.empty() && std::filesystem::exists(setIni)) {
        override = ReadValue(setIni, "Install", "OVTelemetryIni", kValueBufferChars);
        for (char& c : override)
            if (c == '\\') c = '/';
    }
    // "C:\data\ov.ini" becomes "C:/data/ov.ini" with its last slash at index 7, giving the folder
    // "C:/data/"; a bare "ov.ini" has no slash and falls back to the default layout.
    const std::size_t slash = override.rfind('/');
    if (override.empty() || slash == std::string::npos) {
        // With baseFolder "/home/u" and app "Foo" the ini is
        // "/home/u/OVLocal/Foo/Foo_OVSConfigure.ini".
        const std::string ovLocal = WithSlash(baseFolder) + "OVLocal/";
        CreateFolder(ovLocal);
        state.dataDir = ovLocal + appName + "/";
        CreateFolder(state.dataDir);
        state.identityIni = state.dataDir + appName + "_OVSConfigure.ini";
    } else {
        state.identityIni = override;
        // The folder of the override, kept with its separator so names join cleanly.
        state.dataDir = override.substr(0, slash + 1);
        CreateFolder(state.dataDir);
    }
}

std::string StagingFilePath(const IdentityState& state, const std::string& appName) {
    return WithSlash(state.dataDir) + appName + "_OVSStaging.txt";
}

std::string DefaultLogFilePath(const IdentityState& state, const std::string& appName) {
    return WithSlash(state.dataDir) + appName + "_OVSLog.txt";
}

void LoadOrCreateIdentity(IdentityState& state, const std::string& serverUrl,
                          const std::function<std::string()>& newDistinctId) {
    // The ids, URL and login flag are cleared first, so a missing ini leaves nothing from an
    // earlier call.
    state.userId.clear();
    state.distinctId.clear();
    state.primaryDistinctId.clear();
    state.storedUrl.clear();
    state.loggedIn = false;
    const std::string& ini = state.identityIni;
    if (std::filesystem::exists(ini)) {
        state.distinctId = ReadValue(ini, "Base", "DistinctId", kValueBufferChars);
        state.primaryDistinctId = ReadValue(ini, "Base", "PrimaryDistinctId", kValueBufferChars);
        // A file without PrimaryDistinctId takes the current distinct id as the device's primary
        // one.
        if (state.primaryDistinctId.empty()) state.primaryDistinctId = state.distinctId;
        state.userId = ReadValue(ini, "Base", "UserId", kValueBufferChars);
        state.vipLevel = platform::GetProfileInt(L"Base", L"UserVipLevel", 0, Wide(ini));
        // Only "OK" counts as logged in; SaveBase writes "OK" or "NG".
        state.loggedIn = ReadValue(ini, "Base", "isLogined", kValueBufferChars) == "OK";
        state.storedUrl = ReadValue(ini, "Base", "URL", kValueBufferChars);
    }
    // A value that is not text (a damaged file) could never be sent: such ids count as missing.
    for (std::string* id : {&state.distinctId, &state.primaryDistinctId, &state.userId, &state.storedUrl})
        if (!usage_analytics::IsAcceptedUtf8(*id)) id->clear();
    if (state.distinctId.empty()) {
        state.distinctId = newDistinctId();
        SaveBase(state);
    }
    // A different collection URL, including the empty one of a missing file, drops the user and
    // returns to the primary id, or makes a fresh id that becomes both distinct and primary.
    if (state.storedUrl != serverUrl) {
        state.userId.clear();
        state.loggedIn = false;
        if (!state.primaryDistinctId.empty()) {
            state.distinctId = state.primaryDistinctId;
        } else {
            state.distinctId = newDistinctId();
            state.primaryDistinctId = state.distinctId;
        }
        state.storedUrl = serverUrl;
        SaveBase(state);
    }
    // loggedIn is never left true without a user id.
    if (state.userId.empty()) state.loggedIn = false;
}

bool SaveBase(const IdentityState& state) {
    return WriteValues(state.identityIni, "Base",
                       {{"DistinctId", state.distinctId},
                        {"PrimaryDistinctId", state.primaryDistinctId},
                        {"UserId", state.userId},
                        {"UserVipLevel", std::to_string(state.vipLevel)},
                        {"URL", state.storedUrl},
                        {"isLogined", state.loggedIn ? "OK" : "NG"}});
}

bool WriteUninstallInfo(const IdentityState& state, const std::string& appStore, const std::string& appName,
                        const std::string& appVersion) {
    return WriteValues(state.identityIni, "UninstallInfo",
                       {{"AppStore", appStore}, {"AppName", appName}, {"AppVersion", appVersion}});
}

std::string NewDistinctId(const std::function<bool(unsigned char bytes[16])>& guidSource) {
    unsigned char b[16];
    // At most 11 calls; a call that fails is skipped and the next one tried.
    for (int attempt = 0; attempt < 11; ++attempt) {
        if (!guidSource(b)) continue;
        char text[40];
        // The 16 bytes become 32 upper-case hex digits in 8-4-4-4-12 groups: 36 characters plus
        // the terminator fit in 40.
        std::snprintf(
            text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
            b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
        return text;
    }
    // The engine is shared by every caller in the process, so draws are serialised by the mutex.
    static std::mutex engineMutex;
    static std::mt19937 engine;  // default seed 5489
    std::lock_guard<std::mutex> lock(engineMutex);
    std::uniform_int_distribution<unsigned> draw(0, 2147483646);
    unsigned n[8];
    for (unsigned& v : n) v = draw(engine);
    char text[100];
    // Each draw is at most 0x7FFFFFFE, so each %x prints up to 8 digits (at most 68 characters
    // with hyphens); the fourth group lies in 0x4000..0x4FFF and the fifth in 0x8000..0xBFFE.
    std::snprintf(text, sizeof text, "%x%x-%x-%x-%x-%x%x%x", n[7], n[6], n[5], (n[4] & 0xFFFu) | 0x4000u,
                  (n[3] % 0x3FFFu) + 0x8000u, n[2], n[1], n[0]);
    return text;
}

std::string NewDistinctId() {
    // This source always reports success, so this overload never reaches the fallback.
    return NewDistinctId([](unsigned char bytes[16]) {
        platform::NewGuid(bytes);
        return true;
    });
}

}  // namespace orvane::telemetry
