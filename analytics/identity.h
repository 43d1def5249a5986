#pragma once
// The persisted identity of the device and user: the data folder, the identity ini with its
// [Base] and [UninstallInfo] sections, and new anonymous ids.
#include <atomic>
#include <functional>
#include <string>

namespace orvane::telemetry {

struct IdentityState {
    bool loggedIn = false;
    std::string userId;
    std::string distinctId;
    std::string primaryDistinctId;  // the first anonymous id of this device
    int vipLevel = 0;
    std::string logFilePath;
    std::string localeOverride;
    std::string dataDir;      // ends with "/"
    std::string identityIni;  // the [Base] / [UninstallInfo] file
    std::string storedUrl;    // the collection URL the identity belongs to
    std::atomic<int> pendingCount{0};
};

// Where the identity lives. The override is "OVTelemetryIni" of [Install] in "Set.ini" inside
// executableFolder ("\" read as "/"); without one (or without a folder in it) the data folder
// is baseFolder/OVLocal/<app>/ and the ini <app>_OVSConfigure.ini inside it. Missing folders
// are created; a failure to create them is not reported (later writes then fail quietly).
void EstablishPaths(IdentityState& state, const std::string& appName, const std::string& executableFolder,
                    const std::string& baseFolder);

// The file in the data folder that carries unsent records from one run to the next.
std::string StagingFilePath(const IdentityState& state, const std::string& appName);
// The tracker's log file when the parameters name none: <dataDir><app>_OVSLog.txt.
std::string DefaultLogFilePath(const IdentityState& state, const std::string& appName);

// Reads [Base]; creates a distinct id when none is stored; resets the identity to the device's
// primary id (logging the user out) when the stored URL differs from serverUrl.
void LoadOrCreateIdentity(IdentityState& state, const std::string& serverUrl,
                          const std::function<std::string()>& newDistinctId);
// The six [Base] keys, in order. False when the file cannot be written.
bool SaveBase(const IdentityState& state);
bool WriteUninstallInfo(const IdentityState& state, const std::string& appStore, const std::string& appName,
                        const std::string& appVersion);

// A GUID from guidSource (retried while it fails, at most 11 calls) formatted upper case
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; if every call fails, eight draws of a process-wide
// mt19937 (default seed) formatted "%x%x-%x-%x-%x-%x%x%x".
std::string NewDistinctId(const std::function<bool(unsigned char bytes[16])>& guidSource);
std::string NewDistinctId();

}  // namespace orvane::telemetry
