/*
 * Builds the installer's one configuration record in a fixed order: defaults, then the "Install"
 * section of the INI file beside the executable, then any command-line options passed to
 * ApplyCommandLine. Config() keeps the record in a function-local static, and a namespace-scope
 * reference forces it to be built during static initialisation. Text from the file and the options
 * becomes numbers through DecimalPrefix and IntegerPrefix, which read only a leading numeric
 * prefix. ParseCommandLine turns arguments into a key-to-value map in which the first occurrence
 * of a key wins.
 */
#include "config/installer_config.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cwctype>
#include <fstream>
#include <limits>
#include <optional>

#include "platform/processes.h"
#include "platform/profile.h"
#include "platform/utf8.h"
#include "utils/folders.h"
#include "utils/product_profile.h"
#include "utils/system.h"
#include "utils/text.h"

const wchar_t* const kDefaultDownloadUrl = product_profile::kDownloadUrl;
const wchar_t* const kDefaultAnalyticsUrl = product_profile::kAnalyticsUrl;

const wchar_t* ProfileProductName() {
    return product_profile::kName;
}

namespace {

constexpr const wchar_t* kSection = L"Install";
// Text values of the file are read into a buffer of this many characters (so cut to 259).
constexpr std::size_t kValueBufferChars = 260;

bool IsSpace(wchar_t c) {
    return std::iswspace(static_cast<wint_t>(c)) != 0;
}

// Leading white space, an optional sign, then the longest decimal prefix
// (digits[.digits][e[sign]digits]). Nothing when there is no digit.
std::optional<double> DecimalPrefix(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    std::string number;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        // Only '-' is copied because std::from_chars rejects a leading '+', so "+2.5" is parsed as
        // "2.5".
        if (text[i] == L'-') number.push_back('-');
        ++i;
    }
    auto isDigit = [&](size_t k) { return k < text.size() && text[k] >= L'0' && text[k] <= L'9'; };
    bool digits = false;
    while (isDigit(i)) number.push_back(static_cast<char>(text[i++])), digits = true;
    // A '.' is taken only when a digit stands on at least one side of it: ".5" gives 0.5 and "5."
    // gives 5, but ".", "-." and ".e3" give nothing.
    if (i < text.size() && text[i] == L'.') {
        size_t j = i + 1;
        std::string fraction = ".";
        while (isDigit(j)) fraction.push_back(static_cast<char>(text[j++]));
        if (fraction.size() > 1 || digits) {
            digits = digits || fraction.size() > 1;
            number += fraction;
            i = j;
        }
    }
    if (!digits) return std::nullopt;
    // The exponent is appended only when a digit follows the 'e' and its optional sign, so "2e"
    // and "2e+" both give 2.
    if (i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
        size_t j = i + 1;
        std::string exponent = "e";
        if (j < text.size() && (text[j] == L'+' || text[j] == L'-'))
            exponent.push_back(static_cast<char>(text[j++]));
        if (isDigit(j)) {
            while (isDigit(j)) exponent.push_back(static_cast<char>(text[j++]));
            number += exponent;
        }
    }
    double value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)end;
    // std::from_chars leaves the value untouched when out of range, so it is set here from the
    // text: "1e999" gives infinity and "-1e-999" gives -0.0.
    if (ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small zero (with the sign).
        const bool negative = number[0] == '-';
        const bool tiny = number.find("e-") != std::string::npos;
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        if (negative) value = -value;
    }
    return value;
}

// Leading white space, an optional sign, the longest digit prefix; 0 without digits.
// Out-of-range numbers saturate.
int32_t IntegerPrefix(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    long long n = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        n = n * 10 + (text[i] - L'0');
        // Capping at INT32_MAX + 1 stops long long overflow on long digit runs and still lets
        // "-2147483648" reach INT32_MIN. The positive case is capped below, so "99999999999" gives
        // 2147483647.
        if (n > static_cast<long long>(INT32_MAX) + 1) n = static_cast<long long>(INT32_MAX) + 1;
    }
    if (negative) n = -n;
    if (n > INT32_MAX) n = INT32_MAX;
    return static_cast<int32_t>(n);
}

// Only '/' counts as a separator; a path without one has an empty folder.
std::wstring FolderOf(const std::wstring& path) {
    auto slash = path.rfind(L'/');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Defaults come first so ExeName, DownloadUrl and the built-in key are set even when the module
// path is unknown and no file is read.
InstallerConfig BuildFromFileBesideExecutable() {
    InstallerConfig config;
    config.LoadDefaults();
    const std::wstring exe = Utils::GetModuleFileName();
    if (!exe.empty()) config.LoadFile(Utils::JoinPath(FolderOf(exe), kConfigFileName));
    return config;
}

}  // namespace

// Assigning a fresh record resets every field, Language and InsNew included, before the derived
// values are filled in. ExeName is the text after the last '/', or the whole path when there is
// none.
void InstallerConfig::LoadDefaults() {
    *this = InstallerConfig();
    const std::wstring exe = Utils::GetModuleFileName();
    auto slash = exe.rfind(L'/');
    ExeName = slash == std::wstring::npos ? exe : exe.substr(slash + 1);
    DownloadUrl = ExpandRoute(kDefaultDownloadUrl);
    PackagePublicKey = BuiltInPackagePublicKey();
}

const wchar_t* BuiltInPackagePublicKey() {
    return product_profile::kPackagePublicKey;
}

void InstallerConfig::LoadFile(const std::wstring& configPath) {
    if (Utils::FileExists(configPath)) {
        // Whatever cannot be read (a broken line, a binary or oversized file) takes the key's
        // default below.
        auto text = [&](const wchar_t* key, const wchar_t* defaultValue) {
            return platform::GetProfileString(kSection, key, defaultValue, configPath, kValueBufferChars);
        };
        DownloadUrl = ExpandRoute(text(L"DownloadUrl", kDefaultDownloadUrl));
        DownloadType = platform::GetProfileInt(kSection, L"DownloadType", 1, configPath);
        // Only the exact text "true" counts, so "True" or "1" gives false. A file that lacks this
        // key sets IsCheckNet to true, whereas without any file it keeps the record's false.
        IsCheckNet = text(L"IsCheckNet", L"true") == L"true";
        IsEnableAppTelemetry = text(L"IsEnableAppTelemetry", L"true") == L"true";
        DlAppNameSuffix = text(L"DlAppNameSuffix", L".downloader");
        DlAppVersion = text(L"m_DlAppVersion", L"");
        // A missing key parses "0.7", but a value with no digits, such as "abc", gives 0.0.
        DownloadScale = DecimalPrefix(text(L"DownloadScale", L"0.7")).value_or(0.0);
        InstCmd = text(L"InstCmd", L"");
        AnalyticsUrl = text(L"AnalyticsUrl", L"");
        const std::wstring key = text(L"PackagePublicKey", L"");
        // An empty or missing key keeps whatever key LoadDefaults put there.
        if (!key.empty()) PackagePublicKey = key;
    }
    // These are set whether or not the file exists.
    ProductName = ProfileProductName();
    ProductVersion = L"1.7.9";
}

std::wstring InstallerConfig::CollectionUrl() const {
    return AnalyticsUrl.empty() ? kDefaultAnalyticsUrl : AnalyticsUrl;
}

InstallerConfig& Config() {
    // Built once, on the first call; the C++ standard makes that first initialisation happen only
    // once even if several threads call at the same time.
    static InstallerConfig config = BuildFromFileBesideExecutable();
    return config;
}

namespace {
// Builds the record (and reads the file) during static initialisation, before main().
[[maybe_unused]] InstallerConfig& g_configAtStartUp = Config();
}  // namespace

// The "XP" match is case-sensitive and may appear anywhere in the name.
std::wstring ExpandRoute(const std::wstring& address, const std::wstring& osVersionName) {
    if (address.find(L"${ROUTE}") == std::wstring::npos) return address;
    const std::wstring route =
        osVersionName.find(L"XP") != std::wstring::npos ? L"download_silent_xp" : L"download_silent";
    return Utils::ReplaceAll(address, L"${ROUTE}", route);
}

// The OS version is looked up only when the placeholder is present.
std::wstring ExpandRoute(const std::wstring& address) {
    if (address.find(L"${ROUTE}") == std::wstring::npos) return address;
    return ExpandRoute(address, Utils::GetOsVersion().name);
}

namespace Utils {

std::wstring CommandLine::GetString(const std::wstring& key) const {
    auto it = options.find(key);
    return it == options.end() ? std::wstring() : it->second;
}

int32_t CommandLine::GetInt(const std::wstring& key) const {
    auto it = options.find(key);
    // An absent key and a present key with no digits both give 0.
    return it == options.end() ? 0 : IntegerPrefix(it->second);
}

bool CommandLine::GetBool(const std::wstring& key) const {
    auto it = options.find(key);
    // A bare "-flag" is stored with an empty value, so it reads as false.
    return it != options.end() && it->second == L"true";
}

double CommandLine::GetDouble(const std::wstring& key, double defaultValue) const {
    auto it = options.find(key);
    if (it == options.end()) return defaultValue;
    // NaN marks a key that is present but holds no number; ApplyCommandLine depends on this to
    // keep the earlier scale.
    return DecimalPrefix(it->second).value_or(std::numeric_limits<double>::quiet_NaN());
}

CommandLine ParseCommandLine(const std::wstring& commandLine) {
    return ParseCommandLine(platform::SplitCommandLine(commandLine));
}

// Only arguments that start with '-' are split, at their first '=': "-a=b=c" gives key "-a" with
// value "b=c". Any other argument, the program path included, is stored whole with an empty value.
// emplace never overwrites, so "-downloadtype=2 -downloadtype=3" keeps 2.
CommandLine ParseCommandLine(const std::vector<std::wstring>& arguments) {
    CommandLine result;
    for (const auto& arg : arguments) {
        if (!arg.empty() && arg[0] == L'-') {
            auto eq = arg.find(L'=');
            if (eq != std::wstring::npos) {
                result.options.emplace(arg.substr(0, eq), arg.substr(eq + 1));  // first one wins
                continue;
            }
        }
        result.options.emplace(arg, std::wstring());
    }
    return result;
}

CommandLine ParseProcessCommandLine() {
    std::vector<std::wstring> arguments;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) arguments.push_back(platform::Utf8ToWide(arg));
    return ParseCommandLine(arguments);
}

}  // namespace Utils

// Keys are compared exactly, so "-DownloadUrl=x" matches nothing. A key given without "=", such as
// "-downloadtype" or "-language", still counts as present and sets the field to 0.
void ApplyCommandLine(InstallerConfig& config, const Utils::CommandLine& commandLine) {
    const auto& cl = commandLine;
    if (cl.Has(L"-downloadurl")) config.DownloadUrl = ExpandRoute(cl.GetString(L"-downloadurl"));
    if (cl.Has(L"-downloadtype")) config.DownloadType = cl.GetInt(L"-downloadtype");
    if (cl.Has(L"-downloadscale")) {
        // A value with no number in it would leave the progress bar without a scale: the
        // value from the file (or the default) stays.
        const double scale = cl.GetDouble(L"-downloadscale", config.DownloadScale);
        if (!std::isnan(scale)) config.DownloadScale = scale;
    }
    if (cl.Has(L"-ischecknet")) config.IsCheckNet = cl.GetBool(L"-ischecknet");
    if (cl.Has(L"-isenableapptelemetry")) config.IsEnableAppTelemetry = cl.GetBool(L"-isenableapptelemetry");
    if (cl.Has(L"-dlappnamesuffix")) config.DlAppNameSuffix = cl.GetString(L"-dlappnamesuffix");
    if (cl.Has(L"-dlappversion")) config.DlAppVersion = cl.GetString(L"-dlappversion");
    if (cl.Has(L"-instcmd")) config.InstCmd = cl.GetString(L"-instcmd");
    if (cl.Has(L"-language")) config.Language = cl.GetInt(L"-language");
    if (cl.Has(L"-insnew")) config.InsNew = cl.GetBool(L"-insnew");
    // An empty value leaves the current key in place.
    if (cl.Has(L"-packagepublickey") && !cl.GetString(L"-packagepublickey").empty())
        config.PackagePublicKey = cl.GetString(L"-packagepublickey");
}
