#pragma once
// The process-wide configuration record: built during static initialisation from
// "OrvaneInstallerConfig.ini" beside the executable (section "Install"), then overridden by
// the command line (ApplyCommandLine), once, early in start-up.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The default addresses of the software-information service and the analytics collector, and
// the product's name: the product profile's (utils/product_profile.h, read only by the .cpp so
// that a build for another product recompiles few files).
extern const wchar_t* const kDefaultDownloadUrl;
extern const wchar_t* const kDefaultAnalyticsUrl;
const wchar_t* ProfileProductName();
constexpr const wchar_t* kConfigFileName = L"OrvaneInstallerConfig.ini";

struct InstallerConfig {
    std::wstring ProductName = ProfileProductName();
    std::wstring ProductVersion = L"1.7.9";
    std::wstring ExeName;  // the installer executable's file name, no folder
    std::wstring DlAppNameSuffix = L".downloader";
    std::wstring DlAppVersion;
    std::wstring InstCmd;
    std::wstring DownloadUrl;  // the default address after route expansion
    int32_t DownloadType = 1;  // 2 system download service, 3 multi-part, else single stream
    bool IsCheckNet = false;
    bool IsEnableAppTelemetry = true;
    double DownloadScale = 0.7;
    bool CurlReady = true;
    int32_t Language = -1;  // -1: chosen from the system
    bool InsNew = false;
    std::wstring AnalyticsUrl;  // "AnalyticsUrl" of the file; empty means kDefaultAnalyticsUrl
    // The publisher's Ed25519 public key (the 32 raw bytes in base64) that every package must be
    // signed with; empty: packages are not signature-checked. Starts as the key built in (if
    // any); the file's "PackagePublicKey" and "-packagepublickey=" replace it, and an empty
    // value there leaves it as it is, so a built-in key cannot be switched off.
    std::wstring PackagePublicKey;

    // The initial values, then the file at the given path when it exists.
    void LoadDefaults();
    void LoadFile(const std::wstring& configPath);
    // The collection address to use (AnalyticsUrl, or the default when empty).
    std::wstring CollectionUrl() const;
};

// The single record, constructed (and the file beside the executable read) before main().
InstallerConfig& Config();

// Replaces every "${ROUTE}" with "download_silent_xp" when the OS version name contains "XP",
// else with "download_silent".
std::wstring ExpandRoute(const std::wstring& address);
std::wstring ExpandRoute(const std::wstring& address, const std::wstring& osVersionName);

namespace Utils {

// Option key -> value, ordered by key, exact comparison; the first occurrence wins.
class CommandLine {
public:
    std::map<std::wstring, std::wstring> options;

    bool Has(const std::wstring& key) const { return options.count(key) != 0; }
    std::wstring GetString(const std::wstring& key) const;
    int32_t GetInt(const std::wstring& key) const;
    bool GetBool(const std::wstring& key) const;
    double GetDouble(const std::wstring& key, double defaultValue) const;
};

// Splits by the Windows rules (the program path takes part like the other arguments).
CommandLine ParseCommandLine(const std::wstring& commandLine);
CommandLine ParseCommandLine(const std::vector<std::wstring>& arguments);
// The running process's own arguments (/proc/self/cmdline, program path included).
CommandLine ParseProcessCommandLine();

}  // namespace Utils

// Sets the record's fields for each option present ("-downloadurl", "-downloadtype",
// "-downloadscale", "-ischecknet", "-isenableapptelemetry", "-dlappnamesuffix",
// "-dlappversion", "-instcmd", "-language", "-insnew", "-packagepublickey").

// The publisher key built into the installer (the product profile's, or the one given at
// configure time; empty when none).
const wchar_t* BuiltInPackagePublicKey();
void ApplyCommandLine(InstallerConfig& config, const Utils::CommandLine& commandLine);
