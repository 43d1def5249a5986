// Persisted identity, paths, the A/B rule and the system-value tables.
#include "analytics/identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "analytics/context_properties.h"
#include "analytics/ov_exception.h"
#include "analytics/sdk/json_text.h"
#include "analytics/system_values.h"
#include "platform/profile.h"
#include "tests/support/temp_home.h"
#include "utils/text.h"

using namespace orvane::telemetry;

namespace {

// Reads one key through platform::GetProfileString, converting names and the path to wide UTF-8
// text and back. The default "<missing>" tells an absent key apart from an empty value.
std::string IniValue(const std::string& ini, const char* section, const char* key) {
    return Utils::ToNarrow(platform::GetProfileString(Utils::ToWide(section, Utils::kCodePageUtf8),
                                                      Utils::ToWide(key, Utils::kCodePageUtf8), L"<missing>",
                                                      Utils::ToWide(ini, Utils::kCodePageUtf8)),
                           Utils::kCodePageUtf8);
}

// Returns ids ID-1, ID-2 and so on, counting calls in n so tests can see how many ids were made.
// The lambda captures n by reference, so n must outlive it.
std::function<std::string()> Counter(int& n) {
    return [&n] { return "ID-" + std::to_string(++n); };
}

TEST(Identity, DefaultPathsLiveUnderOVLocal) {
    const auto base = testsupport::MakeTempDir("base");
    IdentityState state;
    EstablishPaths(state, "Scrivex.downloader", "", base.string());
    // With no executable folder, the data folder is base/OVLocal/<app>/ with a trailing slash, and
    // it is created.
    EXPECT_EQ(state.dataDir, base.string() + "/OVLocal/Scrivex.downloader/");
    EXPECT_EQ(state.identityIni, state.dataDir + "Scrivex.downloader_OVSConfigure.ini");
    EXPECT_TRUE(std::filesystem::is_directory(state.dataDir));
    EXPECT_EQ(StagingFilePath(state, "Scrivex.downloader"),
              state.dataDir + "Scrivex.downloader_OVSStaging.txt");
    EXPECT_EQ(DefaultLogFilePath(state, "Scrivex.downloader"),
              state.dataDir + "Scrivex.downloader_OVSLog.txt");
}

TEST(Identity, SetIniOverrideNamesTheFileAndItsFolder) {
    const auto exeDir = testsupport::MakeTempDir("exe");
    const auto target = testsupport::MakeTempDir("override") / "deeper";
    // Written with backslashes, as the product's installer writes it.
    std::string written = (target / "OVTelemetry.ini").string();
    for (char& c : written)
        if (c == '/') c = '\\';
    // The Install section's OVTelemetryIni key names a full path to the identity ini.
    testsupport::WriteFile(exeDir / "Set.ini", "[Install]\nOVTelemetryIni=" + written + "\n");
    IdentityState state;
    EstablishPaths(state, "App", exeDir.string(), testsupport::MakeTempDir("base").string());
    // The override's folder, including a level that did not exist, is created and becomes the data
    // folder. The log file follows it there.
    EXPECT_EQ(state.identityIni, (target / "OVTelemetry.ini").string());
    EXPECT_EQ(state.dataDir, target.string() + "/");
    EXPECT_TRUE(std::filesystem::is_directory(target));
    EXPECT_EQ(DefaultLogFilePath(state, "App"), target.string() + "/App_OVSLog.txt");

    // A bare file name is no override.
    testsupport::WriteFile(exeDir / "Set.ini", "[Install]\nOVTelemetryIni=plain.ini\n");
    const auto base = testsupport::MakeTempDir("base");
    EstablishPaths(state, "App", exeDir.string(), base.string());
    EXPECT_EQ(state.dataDir, base.string() + "/OVLocal/App/");
}

TEST(Identity, FirstRunLaterRunAndChangedUrl) {
    IdentityState state;
    EstablishPaths(state, "App", "", testsupport::MakeTempDir("base").string());
    int n = 0;

    // First run: a first id is saved with an empty URL, then a second id becomes both ids.
    LoadOrCreateIdentity(state, "http://a/sa", Counter(n));
    // The counter at 2 shows exactly two ids were generated on a first run.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(state.distinctId, "ID-2");
    EXPECT_EQ(state.primaryDistinctId, "ID-2");
    EXPECT_EQ(IniValue(state.identityIni, "Base", "DistinctId"), "ID-2");
    EXPECT_EQ(IniValue(state.identityIni, "Base", "PrimaryDistinctId"), "ID-2");
    EXPECT_EQ(IniValue(state.identityIni, "Base", "URL"), "http://a/sa");
    EXPECT_EQ(IniValue(state.identityIni, "Base", "isLogined"), "NG");
    EXPECT_EQ(IniValue(state.identityIni, "Base", "UserVipLevel"), "0");

    // A logged-in user, then a later run with the same URL keeps everything.
    state.userId = "U9";
    state.distinctId = "U9";
    state.loggedIn = true;
    state.vipLevel = 3;
    ASSERT_TRUE(SaveBase(state));
    IdentityState later;
    // Only identityIni is set, with no EstablishPaths call, so the load depends on that path
    // alone. n stays at 2 because no new id is made.
    later.identityIni = state.identityIni;
    LoadOrCreateIdentity(later, "http://a/sa", Counter(n));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(later.distinctId, "U9");
    EXPECT_EQ(later.userId, "U9");
    EXPECT_TRUE(later.loggedIn);
    EXPECT_EQ(later.vipLevel, 3);

    // Another collector: back to the device's primary id, logged out.
    IdentityState moved;
    moved.identityIni = state.identityIni;
    // A different URL returns to the saved primary id without making a new one. The ini is
    // rewritten with UserId cleared, logged out, and the new URL.
    LoadOrCreateIdentity(moved, "http://b/sa", Counter(n));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(moved.distinctId, "ID-2");
    EXPECT_FALSE(moved.loggedIn);
    EXPECT_EQ(IniValue(state.identityIni, "Base", "UserId"), "");
    EXPECT_EQ(IniValue(state.identityIni, "Base", "isLogined"), "NG");
    EXPECT_EQ(IniValue(state.identityIni, "Base", "URL"), "http://b/sa");
}

TEST(Identity, GarbageOrUnreadableIniGivesAFreshIdentity) {
    const auto dir = testsupport::MakeTempDir("garbage");
    struct Case {
        const char* name;
        std::string content;  // empty: the ini path is a folder
    };
    // Each case is a malformed section, unparsable values, ids that are not text, or an unreadable
    // path. Every one must still give a non-empty distinct id that passes IsAcceptedUtf8, with no
    // user, logged out and VIP level 0.
    for (const Case& c :
         {Case{"garbage values", "\x01\xFF[Base\nUserVipLevel=abc\nisLogined=YES\nUserId=\n"},
          Case{"ids that are not text", "[Base]\nDistinctId=\xC0\x80\x01\nUserId=\xFF\nisLogined=OK\n"},
          Case{"ini is a folder", ""}}) {
        SCOPED_TRACE(c.name);
        IdentityState state;
        state.identityIni = (dir / c.name).string();
        if (c.content.empty())
            std::filesystem::create_directories(state.identityIni);
        else
            testsupport::WriteFile(state.identityIni, c.content);
        int n = 0;
        LoadOrCreateIdentity(state, "http://a/sa", Counter(n));
        EXPECT_FALSE(state.distinctId.empty());
        EXPECT_TRUE(usage_analytics::IsAcceptedUtf8(state.distinctId));
        EXPECT_TRUE(state.userId.empty());
        EXPECT_FALSE(state.loggedIn);
        EXPECT_EQ(state.vipLevel, 0);
    }
}

TEST(Identity, NewDistinctIdFormats) {
    const std::string guid = NewDistinctId();
    EXPECT_TRUE(
        std::regex_match(guid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << guid;
    int calls = 0;
    // After two failures the source fills byte i with i*17, giving 00, 11, up to FF. These print
    // as uppercase hex in byte order, grouped 8-4-4-4-12: the first four bytes make 00112233.
    const std::string fixed = NewDistinctId([&](unsigned char b[16]) {
        if (++calls < 3) return false;  // retried while the system fails
        for (int i = 0; i < 16; ++i) b[i] = static_cast<unsigned char>(i * 17);
        return true;
    });
    EXPECT_EQ(fixed, "00112233-4455-6677-8899-AABBCCDDEEFF");
    calls = 0;
    // A source that always fails is tried 11 times. Then a lowercase id is built whose third group
    // starts with 4 and whose fourth starts with 8, 9, a or b.
    const std::string fallback = NewDistinctId([&](unsigned char*) {
        ++calls;
        return false;
    });
    EXPECT_EQ(calls, 11);
    EXPECT_TRUE(std::regex_match(fallback,
                                 std::regex("[0-9a-f]+-[0-9a-f]+-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]+")))
        << fallback;
}

TEST(ContextProperties, AbValueRule) {
    struct Case {
        std::string value;
        bool valid;
        const char* error;  // when it throws
    };
    // Valid values are one to three characters: A to Z first, then A to Z or 0 to 9. The empty
    // value returns false without throwing, and every other failure throws an OvException naming
    // isValidABValue with a message for the rule broken.
    const std::vector<Case> cases = {
        {"IN", true, nullptr},
        {"A", true, nullptr},
        {"B7", true, nullptr},
        {"Zz9", true, nullptr},
        {"", false, nullptr},
        {"in", false, "First char is not in A to Z"},
        {"1A", false, "First char is not in A to Z"},
        {"A-", false, "second char is not in A to Z and 0 to 9"},
        {"AB_", false, "third char is not in A to Z and 0 to 9"},
        {"ABCD", false, "value's length is great than 3."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        if (c.error) {
            try {
                isValidABValue(c.value);
                ADD_FAILURE() << "no exception";
            } catch (const OvException& e) {
                EXPECT_STREQ(e.what(), c.error);
                EXPECT_EQ(e.function(), "isValidABValue");
            }
        } else {
            EXPECT_EQ(isValidABValue(c.value), c.valid);
        }
    }
}

TEST(ContextProperties, RegistersOncePerTypeListAndRefusesOverflow) {
    OvContextProperties ctx;
    // One call registers ovc_ab for both listed types. View is not listed and gets nothing.
    ctx.setProperty("IN", {+OvEventType::Task, +OvEventType::Click});
    ASSERT_EQ(ctx.getEventProperties(+OvEventType::Task).size(), 1u);
    EXPECT_EQ(ctx.getEventProperties(+OvEventType::Task)[0].key, "ovc_ab");
    EXPECT_TRUE(ctx.getEventProperties(+OvEventType::View).empty());
    try {
        // Any second setProperty throws, whatever its value, because ovc_ab already exists.
        ctx.setProperty("B", {+OvEventType::Task});
        ADD_FAILURE();
    } catch (const OvException& e) {
        EXPECT_STREQ(e.what(), "Property[ovc_ab] already exist!");
    }
    try {
        // Type 15 is past the table that getEventProperties indexes.
        ctx.getEventProperties(15);
        ADD_FAILURE();
    } catch (const OvException& e) {
        EXPECT_STREQ(e.what(), "OvEvent[15] overflow!");
    }
    OvContextProperties other;
    // A fresh object is used, so the throw comes from type 15 in the list, not from a duplicate
    // key.
    EXPECT_THROW(other.setProperty("IN", {3, 15}), OvException);
}

TEST(SystemValues, WindowsVersionNameTable) {
    struct Case {
        std::optional<NtVersion> v;
        bool is64, r2;
        const char* name;
    };
    // nullopt and NT 4 both give XP-. For 5.2, the 64-bit flag wins over R2. 6.1 and 6.2 add -32
    // when not 64-bit, but 6.3 does not. On 10.0, builds from 22000 up read as 11. Unknown majors
    // fall back to major.minor.build.
    const std::vector<Case> cases = {
        {std::nullopt, true, false, "XP-"},
        {NtVersion{4, 0, 1381}, false, false, "XP-"},
        {NtVersion{5, 0, 2195}, false, false, "2K"},
        {NtVersion{5, 1, 2600}, false, false, "XP"},
        {NtVersion{5, 2, 3790}, true, false, "XP64"},
        {NtVersion{5, 2, 3790}, false, true, "Server 2003 R2"},
        {NtVersion{5, 2, 3790}, false, false, "Server 2003"},
        {NtVersion{5, 3, 0}, false, false, "XP+"},
        {NtVersion{6, 0, 6000}, true, false, "Vista64"},
        {NtVersion{6, 0, 6000}, false, false, "Vista"},
        {NtVersion{6, 1, 7601}, true, false, "7"},
        {NtVersion{6, 1, 7601}, false, false, "7-32"},
        {NtVersion{6, 2, 9200}, false, false, "8-32"},
        {NtVersion{6, 3, 9600}, false, false, "8.1"},
        {NtVersion{6, 4, 0}, true, false, "8.1+"},
        {NtVersion{10, 0, 19045}, true, false, "10"},
        {NtVersion{10, 0, 21999}, true, false, "10"},
        {NtVersion{10, 0, 22000}, true, false, "11"},
        {NtVersion{10, 1, 0}, true, false, "11+"},
        {NtVersion{11, 2, 30000}, true, false, "11.2.30000"},
    };
    for (const Case& c : cases) EXPECT_EQ(WindowsVersionName(c.v, c.is64, c.r2), c.name);
}

TEST(SystemValues, UserAgentAndLocale) {
    // The platform flag alone picks Win64 or Win32, even for a Linux name.
    EXPECT_EQ(UserAgentText({"Windows", "10", true}), "Mozilla/5.0(Windows 10; Win64;)");
    EXPECT_EQ(UserAgentText({"Linux", "Debian GNU/Linux 12 (bookworm)", false}),
              "Mozilla/5.0(Linux Debian GNU/Linux 12 (bookworm); Win32;)");
    struct Case {
        const char *override_, *system, *language, *country, *locale;
    };
    // An override with a country wins. fr has none, so the system value is used. Encoding and @
    // modifier suffixes are stripped. C, POSIX, empty text and an over-long language all give
    // three empty fields.
    const std::vector<Case> cases = {
        {"en_US", "zh_CN.UTF-8", "en", "US", "en_US"},
        {"", "zh_CN.UTF-8", "zh", "CN", "zh_CN"},
        {"fr", "de_DE@euro", "de", "DE", "de_DE"},
        {"", "C", "", "", ""},
        {"", "POSIX", "", "", ""},
        {"", "", "", "", ""},
        {"", "toolonglanguagename_X", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.override_) + "|" + c.system);
        const LocaleTriple t = DeriveLocale(c.override_, c.system);
        EXPECT_EQ(t.language, c.language);
        EXPECT_EQ(t.country, c.country);
        EXPECT_EQ(t.locale, c.locale);
    }
}

}  // namespace
