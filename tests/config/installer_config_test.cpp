// The configuration record: the file beside the executable, the command line, route expansion.
#include "config/installer_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "platform/utf8.h"
#include "tests/support/temp_home.h"
#include "utils/process.h"
#include "utils/system.h"

namespace {

using namespace std::string_literals;
using testsupport::WriteFile;

// Goes through the path's narrow string and reads it as UTF-8 to get the wide form that LoadFile
// and the child's command line take.
std::wstring W(const std::filesystem::path& p) {
    return platform::Utf8ToWide(p.string());
}

// Loads defaults, then the file, the same order as in the real program. Each call gets a new temp
// folder, so no case sees another case's file. A null content writes nothing, so LoadFile meets a
// missing file. A non-null empty string writes an empty file, and the tables show the two differ:
// IsCheckNet is false with no file but true with an empty one.
InstallerConfig FromFile(const std::string* content) {
    auto dir = testsupport::MakeTempDir("config");
    auto file = dir / "OrvaneInstallerConfig.ini";
    if (content) WriteFile(file, *content);
    InstallerConfig config;
    config.LoadDefaults();
    config.LoadFile(W(file));
    return config;
}

// With no file, each field keeps its LoadDefaults value. ExeName comes from the running
// executable's name, here this test binary's, as the probe test below confirms with "my
// installer".
TEST(InstallerConfigTest, DefaultsWithoutAFile) {
    const InstallerConfig c = FromFile(nullptr);
    EXPECT_EQ(c.ProductName, L"Scrivex");
    EXPECT_EQ(c.ProductVersion, L"1.7.9");
    EXPECT_EQ(c.DownloadUrl, L"http://dl.scrivex.example/software/430");
    EXPECT_EQ(c.DownloadType, 1);
    EXPECT_FALSE(c.IsCheckNet);
    EXPECT_TRUE(c.IsEnableAppTelemetry);
    EXPECT_DOUBLE_EQ(c.DownloadScale, 0.7);
    EXPECT_EQ(c.DlAppNameSuffix, L".downloader");
    EXPECT_EQ(c.DlAppVersion, L"");
    EXPECT_EQ(c.InstCmd, L"");
    EXPECT_EQ(c.Language, -1);
    EXPECT_FALSE(c.InsNew);
    EXPECT_TRUE(c.CurlReady);
    EXPECT_EQ(c.CollectionUrl(), L"http://collect.scrivex.example/sa?project=pc");
    EXPECT_EQ(c.ExeName, L"config_tests");
}

// One row of the file table: the file's text, then the value each field must hold after loading.
// name becomes the generated test's suffix.
struct FileCase {
    const char* name;
    std::string content;
    std::wstring url;
    int32_t type;
    bool checkNet, telemetry;
    double scale;
    std::wstring suffix, version, instCmd, analytics;
};

class FileCases : public ::testing::TestWithParam<FileCase> {};

// ProductName is checked against its default, since no row's text sets it.
TEST_P(FileCases, ReadEachKey) {
    const FileCase& f = GetParam();
    const InstallerConfig c = FromFile(&f.content);
    EXPECT_EQ(c.DownloadUrl, f.url);
    EXPECT_EQ(c.DownloadType, f.type);
    EXPECT_EQ(c.IsCheckNet, f.checkNet);
    EXPECT_EQ(c.IsEnableAppTelemetry, f.telemetry);
    EXPECT_DOUBLE_EQ(c.DownloadScale, f.scale);
    EXPECT_EQ(c.DlAppNameSuffix, f.suffix);
    EXPECT_EQ(c.DlAppVersion, f.version);
    EXPECT_EQ(c.InstCmd, f.instCmd);
    EXPECT_EQ(c.CollectionUrl(), f.analytics);
    EXPECT_EQ(c.ProductName, L"Scrivex");
}

// The values a row expects when its key is missing or unreadable. They sit at namespace scope so
// the captureless check lambdas in CommandLineTest can use them too.
const std::wstring kUrl = L"http://dl.scrivex.example/software/430";
const std::wstring kCollect = L"http://collect.scrivex.example/sa?project=pc";

// The rows pin several reading rules. Section and key names match in any case, because
// "isCHECKnet=True" is found and read as false rather than left at its missing-key true. Only
// "true" counts as true, so "1" is false. A number that can't be read gives 0, not the default,
// for DownloadType and DownloadScale. Leading blanks are skipped, so " -2" gives -2. An empty
// AnalyticsUrl keeps the default. A NUL or 0xFF byte, or a 5 MiB file (5u << 20), makes the whole
// file count as absent.
INSTANTIATE_TEST_SUITE_P(
    Table, FileCases,
    ::testing::Values(
        // A file without the keys: IsCheckNet's missing-key default is "true".
        FileCase{"empty", "", kUrl, 1, true, true, 0.7, L".downloader", L"", L"", kCollect},
        FileCase{
            "all keys",
            "[Install]\nDownloadUrl=http://127.0.0.1:8080/software/430\nDownloadType=3\nIsCheckNet=false\n"
            "IsEnableAppTelemetry=false\nDlAppNameSuffix=.dl\nm_DlAppVersion=2.0\nDownloadScale=0.5\n"
            "InstCmd=-x=1 -y\nAnalyticsUrl=http://127.0.0.1:9/sa?project=pc\n",
            L"http://127.0.0.1:8080/software/430", 3, false, false, 0.5, L".dl", L"2.0", L"-x=1 -y",
            L"http://127.0.0.1:9/sa?project=pc"},
        // Exact, case-sensitive "true"; numbers by their longest prefix.
        FileCase{"loose values",
                 "[install]\nisCHECKnet=True\nIsEnableAppTelemetry=1\nDownloadType=x\nDownloadScale=0.5abc\n",
                 kUrl, 0, false, false, 0.5, L".downloader", L"", L"", kCollect},
        FileCase{"no number", "[Install]\nDownloadScale=abc\nDownloadType= -2\nAnalyticsUrl=\n", kUrl, -2,
                 true, true, 0.0, L".downloader", L"", L"", kCollect},
        FileCase{"route twice", "[Install]\nDownloadUrl=http://h/${ROUTE}/a/${ROUTE}\n",
                 L"http://h/download_silent/a/download_silent", 1, true, true, 0.7, L".downloader", L"", L"",
                 kCollect},
        // Text values are cut to 259 characters.
        FileCase{"long value", "[Install]\nInstCmd=" + std::string(300, 'c') + "\n", kUrl, 1, true, true, 0.7,
                 L".downloader", L"", std::wstring(259, L'c'), kCollect},
        // Broken lines are skipped; what can be read is read.
        FileCase{"broken lines", "garbage\n=\n[Install\nDownloadType=2\n[Install]\nno sign\nDownloadType=3\n",
                 kUrl, 3, true, true, 0.7, L".downloader", L"", L"", kCollect},
        // A binary or oversized file: each key's default stands.
        FileCase{"binary", "[Install]\nDownloadType=3\n\0\xFF\xFE"s, kUrl, 1, true, true, 0.7, L".downloader",
                 L"", L"", kCollect},
        FileCase{"huge", "[Install]\nDownloadType=3\n" + std::string(5u << 20, '#'), kUrl, 1, true, true, 0.7,
                 L".downloader", L"", L"", kCollect}),
    [](const auto& info) {
        // gtest accepts only letters, digits and '_' in parameter names, so "all keys" becomes
        // "all_keys". The cast keeps isalnum defined for bytes above 127.
        std::string n = info.param.name;
        for (auto& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// One case: a whole command line, with the program name first as the parser expects, and a
// captureless check run against the resulting record.
struct CommandLineCase {
    const wchar_t* line;
    void (*check)(const InstallerConfig&);
};

// Each case starts from the file-less defaults: DownloadType 1, IsCheckNet false, Language -1,
// scale 0.7. Option names match in lower case only, so "-DownloadUrl=x" changes nothing. A bare
// option reads as an empty value, so DownloadType becomes 0. Quotes are stripped and " +12x" reads
// as 12. The value starts after the first '=' only, as "a=b" shows. When a key repeats, the first
// one wins. An empty -downloadurl does clear the URL, unlike the publisher key below.
TEST(CommandLineTest, OptionsOverrideTheRecord) {
    const CommandLineCase cases[] = {
        {L"inst.exe -downloadtype=3", [](const InstallerConfig& c) { EXPECT_EQ(c.DownloadType, 3); }},
        {L"inst.exe -downloadtype", [](const InstallerConfig& c) { EXPECT_EQ(c.DownloadType, 0); }},
        {L"inst.exe -downloadtype=\" +12x\"",
         [](const InstallerConfig& c) { EXPECT_EQ(c.DownloadType, 12); }},
        {L"inst.exe -ischecknet=TRUE", [](const InstallerConfig& c) { EXPECT_FALSE(c.IsCheckNet); }},
        {L"inst.exe -ischecknet=true -insnew=true",
         [](const InstallerConfig& c) { EXPECT_TRUE(c.IsCheckNet && c.InsNew); }},
        {L"inst.exe -language=2 -language=5", [](const InstallerConfig& c) { EXPECT_EQ(c.Language, 2); }},
        {L"inst.exe -DownloadUrl=x", [](const InstallerConfig& c) { EXPECT_EQ(c.DownloadUrl, kUrl); }},
        {L"inst.exe -downloadurl=", [](const InstallerConfig& c) { EXPECT_EQ(c.DownloadUrl, L""); }},
        {L"inst.exe -downloadurl=http://h/${ROUTE}",
         [](const InstallerConfig& c) { EXPECT_EQ(c.DownloadUrl, L"http://h/download_silent"); }},
        {L"inst.exe -instcmd=a=b", [](const InstallerConfig& c) { EXPECT_EQ(c.InstCmd, L"a=b"); }},
        {L"inst.exe \"-instcmd=-a 1 -b 2\"",
         [](const InstallerConfig& c) { EXPECT_EQ(c.InstCmd, L"-a 1 -b 2"); }},
        // Key and value as two arguments: the key gets an empty value.
        {L"inst.exe -dlappversion 3.1", [](const InstallerConfig& c) { EXPECT_EQ(c.DlAppVersion, L""); }},
        {L"inst.exe -downloadscale=0.25 -isenableapptelemetry=false -dlappnamesuffix=.x",
         [](const InstallerConfig& c) {
             EXPECT_DOUBLE_EQ(c.DownloadScale, 0.25);
             EXPECT_FALSE(c.IsEnableAppTelemetry);
             EXPECT_EQ(c.DlAppNameSuffix, L".x");
         }},
        // A scale without a number leaves the scale as it was.
        {L"inst.exe -downloadscale=abc",
         [](const InstallerConfig& c) { EXPECT_DOUBLE_EQ(c.DownloadScale, 0.7); }},
    };
    // All cases share one test, so the trace names the line behind any failed expectation.
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.line));
        // A fresh record for each case, so options from one case never carry into the next.
        InstallerConfig config = FromFile(nullptr);
        ApplyCommandLine(config, Utils::ParseCommandLine(c.line));
        c.check(config);
    }
}

// The publisher key: the built-in one (none in this build), then the file, then the option; an
// empty value never clears a key already set.
TEST(CommandLineTest, PublisherKeyFromFileThenOption) {
    // Read at run time, so the expected key follows whatever the build embeds instead of a fixed
    // value.
    const std::wstring builtIn = BuiltInPackagePublicKey();
    struct Case {
        const char* file;
        const wchar_t* line;
        std::wstring key;
    };
    // The rows trace the order built-in, then file, then option. An empty option keeps the file's
    // key. An empty file value and a bare option both keep the built-in key. Trailing '='
    // characters survive, so the value is split at the first '=' only.
    const Case cases[] = {
        {"", L"inst.exe", builtIn},
        {"[Install]\nPackagePublicKey=FILEKEY=\n", L"inst.exe", L"FILEKEY="},
        {"[Install]\nPackagePublicKey=FILEKEY=\n", L"inst.exe -packagepublickey=OPTKEY==", L"OPTKEY=="},
        {"[Install]\nPackagePublicKey=FILEKEY=\n", L"inst.exe -packagepublickey=", L"FILEKEY="},
        {"[Install]\nPackagePublicKey=\n", L"inst.exe -packagepublickey", builtIn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.line) + " / " + c.file);
        // FromFile takes a pointer to a std::string, so the row's C string is copied into one
        // first.
        const std::string content = c.file;
        InstallerConfig config = FromFile(&content);
        ApplyCommandLine(config, Utils::ParseCommandLine(c.line));
        EXPECT_EQ(config.PackagePublicKey, c.key);
    }
}

// Eight arguments give seven entries, and the program path counts as one of them with its quotes
// removed. GetInt reads the leading integer, so "-42abc" gives -42. Missing keys give "", 0, false
// or the supplied default. A present value with no number gives NaN from GetDouble instead of the
// default. When -d appears twice, GetDouble returns the first value.
TEST(CommandLineTest, ParsingAndGetters) {
    const Utils::CommandLine cl =
        Utils::ParseCommandLine(L"\"C:\\a b\\inst.exe\" -k=v=w plain -flag -n=-42abc -d=1e2 -d=9 -bad=x");
    EXPECT_EQ(cl.options.size(), 7u);
    EXPECT_TRUE(cl.Has(L"C:\\a b\\inst.exe"));  // the program path takes part
    EXPECT_TRUE(cl.Has(L"plain"));
    EXPECT_EQ(cl.GetString(L"-k"), L"v=w");
    EXPECT_EQ(cl.GetString(L"-flag"), L"");
    EXPECT_TRUE(cl.Has(L"-flag"));
    EXPECT_EQ(cl.GetString(L"-absent"), L"");
    EXPECT_EQ(cl.GetInt(L"-n"), -42);
    EXPECT_EQ(cl.GetInt(L"-absent"), 0);
    EXPECT_FALSE(cl.GetBool(L"-absent"));
    EXPECT_DOUBLE_EQ(cl.GetDouble(L"-d", 0), 100.0);  // the first occurrence wins
    EXPECT_DOUBLE_EQ(cl.GetDouble(L"-absent", 0.3), 0.3);
    EXPECT_TRUE(std::isnan(cl.GetDouble(L"-bad", 0.3)));

    // The decimal prefix rule of the scale, case by case.
    const std::pair<const wchar_t*, double> numbers[] = {
        {L"5.", 5.0},  {L".5", 0.5},   {L"1e", 1.0},  {L"1e+", 1.0},        {L"-0.5e-3x", -0.0005},
        {L" +2", 2.0}, {L"0x10", 0.0}, {L"1,5", 1.0}, {L"1e999", INFINITY}, {L"\t0.25\n", 0.25},
    };
    for (const auto& [text, value] : numbers) {
        // Each text is parsed as a one-argument vector with no program name. The -1 default shows
        // that a present value is never replaced by the default.
        const double parsed = Utils::ParseCommandLine(std::vector<std::wstring>{std::wstring(L"-d=") + text})
                                  .GetDouble(L"-d", -1);
        EXPECT_DOUBLE_EQ(parsed, value) << platform::WideToUtf8(text);
    }
    // Neither texts with no leading digit nor the spelled-out "nan" and "inf" are read as numbers;
    // all give NaN, not -1.
    for (const wchar_t* text : {L"", L"-", L".", L"e5", L"nan", L"inf"}) {
        EXPECT_TRUE(std::isnan(Utils::ParseCommandLine(std::vector<std::wstring>{std::wstring(L"-d=") + text})
                                   .GetDouble(L"-d", -1)))
            << platform::WideToUtf8(text);
    }
}

// Every ${ROUTE} in the address is replaced. "XP", "XP-" and "XP+" pick the "_xp" route, while
// "2K" and "10" pick the plain one. An address without the marker comes back unchanged.
TEST(ExpandRouteTest, RouteByVersionName) {
    const std::wstring address = L"http://h/${ROUTE}/x?r=${ROUTE}";
    EXPECT_EQ(ExpandRoute(address, L"XP"), L"http://h/download_silent_xp/x?r=download_silent_xp");
    EXPECT_EQ(ExpandRoute(address, L"XP-"), L"http://h/download_silent_xp/x?r=download_silent_xp");
    EXPECT_EQ(ExpandRoute(address, L"XP+"), L"http://h/download_silent_xp/x?r=download_silent_xp");
    EXPECT_EQ(ExpandRoute(address, L"2K"), L"http://h/download_silent/x?r=download_silent");
    EXPECT_EQ(ExpandRoute(address, L"10"), L"http://h/download_silent/x?r=download_silent");
    EXPECT_EQ(ExpandRoute(L"http://h/plain", L"XP"), L"http://h/plain");
    // The tables above expect the plain "download_silent" route, which holds only while this
    // machine's version name contains no "XP". This check makes that assumption fail visibly.
    EXPECT_EQ(Utils::GetOsVersion().name.find(L"XP"), std::wstring::npos) << "the tests above assume it";
}

// Runs a copy of the probe placed in its own folder, with the given configuration file beside
// it (none when content is null) and arguments; returns its output.
std::string RunProbe(const std::string* content, const std::wstring& arguments) {
    // Each run gets its own folder, so the probe finds only this run's file beside its copy. The
    // space in "my installer" tests that ExeName and the quoted launch keep the full name.
    auto dir = testsupport::MakeTempDir("probe");
    auto exe = dir / "my installer";
    std::filesystem::copy_file(CONFIG_PROBE_PATH, exe);
    if (content) WriteFile(dir / "OrvaneInstallerConfig.ini", *content);
    Utils::ChildProcess child;
    child.CreatePipes();
    // The path is quoted because of its space. The arguments follow as they are, for the probe to
    // parse itself.
    child.Launch(L"\"" + W(exe) + L"\" " + arguments);
    std::string out;
    char buffer[4096];
    // Reads until ReadOutput returns 0 or less, draining all output before waiting. Otherwise the
    // child could block on a full pipe and never exit.
    for (long n; (n = child.ReadOutput(buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(child.WaitForExit(), 0u);
    // The probe deletes this file first thing in main. So its absence after a clean exit shows
    // main ran, and any file values printed must have been loaded before main.
    EXPECT_FALSE(std::filesystem::exists(dir / "OrvaneInstallerConfig.ini"));
    return out;
}

// The file's DownloadType 3 and InstCmd lose to the options, while DownloadUrl and AnalyticsUrl
// come from the file. IsCheckNet prints true because the file lacks that key.
TEST(StartUpTest, TheFileBesideTheExecutableIsReadBeforeMain) {
    const std::string file =
        "[Install]\nDownloadUrl=http://127.0.0.1:1/software/430\nDownloadType=3\nInstCmd=from-file\n"
        "AnalyticsUrl=http://127.0.0.1:2/sa?project=pc\n";
    const std::string out = RunProbe(&file, L"-downloadtype=2 -language=1 \"-instcmd=from command line\"");
    EXPECT_NE(out.find("ExeName=my installer\n"), std::string::npos) << out;
    EXPECT_NE(out.find("DownloadUrl=http://127.0.0.1:1/software/430\n"), std::string::npos) << out;
    EXPECT_NE(out.find("DownloadType=2\n"), std::string::npos) << out;  // the command line wins
    EXPECT_NE(out.find("IsCheckNet=true\n"), std::string::npos) << out;
    EXPECT_NE(out.find("InstCmd=from command line\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Language=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("AnalyticsUrl=http://127.0.0.1:2/sa?project=pc\n"), std::string::npos) << out;

    // With no file, IsCheckNet false and DownloadType 1 match the values in DefaultsWithoutAFile.
    const std::string none = RunProbe(nullptr, L"");
    EXPECT_NE(none.find("IsCheckNet=false\n"), std::string::npos) << none;
    EXPECT_NE(none.find("DownloadType=1\n"), std::string::npos) << none;
}

}  // namespace
