// The interface languages: the id and locale tables, the loading of "language.json" into the
// text table (good files, every kind of bad file), and an installed product's language.
#include "ui/languages.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/skin_archive.h"
#include "framework/text_table.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace {

using framework::TextTable;

// Each entry has a numeric "id" and one string per locale. Entry 105 lacks most locales and has a
// member named "", which the cases below use for an index outside the table.
const std::string kTexts = R"([
  {"id": 104, "en-US": "Not enough disk space", "es-ES": "Espacio en disco insuficiente",
   "zh-CN": "磁盘空间不足", "ja-JP": "ディスク容量が不足しています"},
  {"id": 105, "en-US": "Install now", "": "no locale"}
])";

// "<absent>" lets a test tell an id with no entry from one loaded with an empty text.
std::wstring Text(int id) {
    return TextTable::Get(id).value_or(L"<absent>");
}

// TextTable is process-wide, so every test starts and ends with it empty.
class LanguageTexts : public ::testing::Test {
protected:
    void SetUp() override { TextTable::ClearForTesting(); }
    void TearDown() override { TextTable::ClearForTesting(); }
};

// A 7z archive made in memory, holding the given (name, bytes) entries.
std::string Make7z(const std::vector<std::pair<std::string, std::string>>& files) {
    // The archive is written into a fixed 1 MiB buffer. archive_write_open_memory reports the
    // bytes written through `used`, and the string is cut to that length at the end.
    std::string out(1 << 20, '\0');
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_set_format_7zip(a);
    EXPECT_EQ(archive_write_open_memory(a, out.data(), out.size(), &used), ARCHIVE_OK);
    for (const auto& [name, bytes] : files) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_size(e, la_int64_t(bytes.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK);
        EXPECT_EQ(archive_write_data(a, bytes.data(), bytes.size()), la_ssize_t(bytes.size()));
        archive_entry_free(e);
    }
    // The 7z writer finishes the archive on close, so `used` is only final after this call.
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

TEST(LanguageTables, LocaleNamesInIndexOrder) {
    const wchar_t* expected[] = {L"en-US", L"zh-CN", L"zh-TW", L"id-ID", L"tr-TR", L"de-DE", L"fr-FR",
                                 L"es-ES", L"pt-PT", L"ja-JP", L"ko-KR", L"pl-PL", L"nl-NL", L"it-IT"};
    // Both directions are checked, so LocaleName and LanguageIndexOfLocale stay inverse over every
    // index.
    for (int i = 0; i < kLanguageCount; ++i) {
        EXPECT_EQ(LocaleName(i), expected[i]);
        EXPECT_EQ(LanguageIndexOfLocale(expected[i]), i);
    }
    EXPECT_EQ(LocaleName(-1), L"");
    EXPECT_EQ(LocaleName(14), L"");
    EXPECT_EQ(LanguageIndexOfLocale(L"ES-es"), -1);  // exact, case matters
    EXPECT_EQ(LanguageIndexOfLocale(L"es-ES "), -1);
    EXPECT_EQ(LanguageIndexOfLocale(L""), -1);
}

TEST(LanguageTables, WindowsLanguageIds) {
    // Several ids share one index. For example, 1034, 2058, 3082, 11274 and 20490 all give Spanish
    // (7). Ids with no listed mapping, such as 0, 1049 and 0x1040A, give English (0).
    const std::pair<uint32_t, int>
        cases[] =
            {
                {1033, 0},  {2052, 0},  {4100, 0},  {2057, 0},  {1028, 2},    {1057, 3},
                {1055, 4},  {1031, 5},  {1036, 6},  {1034, 7},  {2058, 7},    {3082, 7},
                {11274, 7}, {20490, 7}, {21514, 0},  // Spanish (United States) is past the listed variants
                {10, 0},                             // the bare primary language id is not a listed variant
                {1046, 8},  {2070, 0},  {1041, 9},  {1042, 10}, {1045, 11},   {1043, 12},
                {2067, 12}, {1040, 13}, {0, 0},     {1049, 0},  {0x1040A, 0},
            };
    for (const auto& [id, index] : cases) EXPECT_EQ(LanguageIndexForLanguageId(id), index) << "id " << id;
}

TEST(LanguageTables, SystemLanguageFromTheLocaleEnvironment) {
    const std::pair<const char*, int> cases[] = {
        {"zh_CN.UTF-8", 0}, {"es_MX.UTF-8", 7}, {"es_ES.UTF-8", 7}, {"ja_JP.UTF-8", 9},
        {"zh_TW.UTF-8", 2}, {"de_DE.UTF-8", 5}, {"C", 0},
    };
    for (const auto& [locale, index] : cases) {
        // The variable is set for one iteration only, so each case sees its own LC_ALL.
        testsupport::ScopedEnv lcAll("LC_ALL", locale);
        EXPECT_EQ(SystemLanguageIndex(), index) << locale;
    }
}

TEST_F(LanguageTexts, IndexResolutionAndTheTextsLoaded) {
    // A locale that matches exactly overrides the index: {0, "ja-JP"} gives 9. With no locale, an
    // index outside 0..13 falls back to English: 20 and -1 give 0. A locale that is given but
    // matches nothing keeps the index as passed: {20, "xx-XX"} stays 20, and the texts come from
    // the member named "".
    struct Case {
        int index;
        std::wstring locale;
        int applied;
        std::wstring text104, text105;
    } cases[] = {
        {7, L"", 7, L"Espacio en disco insuficiente", L""},  // a missing member gives an empty text
        {20, L"", 0, L"Not enough disk space", L"Install now"},
        {-1, L"", 0, L"Not enough disk space", L"Install now"},
        {1, L"", 1, L"磁盘空间不足", L""},
        {0, L"ja-JP", 9, L"ディスク容量が不足しています", L""},
        {7, L"JA-jp", 7, L"Espacio en disco insuficiente", L""},  // no exact match: the index stays
        {20, L"xx-XX", 20, L"", L"no locale"},                    // outside the table: the member named ""
    };
    for (const Case& c : cases) {
        // Cleared per case, so a text left by the previous case cannot pass for this one.
        TextTable::ClearForTesting();
        EXPECT_EQ(LoadLanguageTextsFromBytes(&kTexts, c.index, c.locale), c.applied)
            << c.index << " " << std::string(c.locale.begin(), c.locale.end());
        EXPECT_EQ(Text(104), c.text104) << c.index;
        EXPECT_EQ(Text(105), c.text105) << c.index;
    }
}

// A null pointer, empty bytes and oversized bytes all return 0, even with a locale that would
// resolve to 7. The table keeps 104 as "before" and gains no 105.
TEST_F(LanguageTexts, MissingEmptyOrOversizedFileLoadsNothingAndReportsZero) {
    TextTable::Add(104, L"before");
    EXPECT_EQ(LoadLanguageTextsFromBytes(nullptr, 7, L""), 0);
    const std::string empty;
    EXPECT_EQ(LoadLanguageTextsFromBytes(&empty, 7, L"es-ES"), 0);
    std::string huge = kTexts;
    // Trailing spaces keep the JSON valid, so size alone decides the outcome.
    huge.resize(kMaxLanguageFileBytes + 1, ' ');  // valid JSON, one byte too long
    EXPECT_EQ(LoadLanguageTextsFromBytes(&huge, 7, L""), 0);
    EXPECT_EQ(Text(104), L"before");
    EXPECT_EQ(Text(105), L"<absent>");

    std::string largest = kTexts;
    largest.resize(kMaxLanguageFileBytes, ' ');  // exactly at the limit: read
    EXPECT_EQ(LoadLanguageTextsFromBytes(&largest, 7, L""), 7);
    EXPECT_EQ(Text(104), L"Espacio en disco insuficiente");
}

TEST_F(LanguageTexts, TextThatIsNotJsonLoadsNothingAndReportsTheResolvedIndex) {
    const std::string bad[] = {
        "not json",
        "[{\"id\": 104, \"en-US\": \"x\"}",            // cut short
        "[{\"id\": 104, \"en-US\": \"x\"}] trailing",  // text after the value
        "\xEF\xBB\xBF\xFF\xFE garbage",
        std::string(200000, '[') + std::string(200000, ']'),  // nesting far past any real file
    };
    for (const std::string& text : bad) {
        TextTable::Add(104, L"before");
        // With text that fails to parse, the result is still the resolved index: "es-ES" picks 7,
        // and without a locale index 20 falls back to 0. The earlier entry is left as it was.
        EXPECT_EQ(LoadLanguageTextsFromBytes(&text, 20, L"es-ES"), 7);
        EXPECT_EQ(LoadLanguageTextsFromBytes(&text, 20, L""), 0);
        EXPECT_EQ(Text(104), L"before");
    }
}

TEST_F(LanguageTexts, UnusableElementsAreSkippedAndTheRestLoad) {
    // A non-object element, an id that is not an integral number in range, or a text that is not a
    // string skips only that element. Ids 107.0 and -3 are accepted.
    const std::string json = R"([
        5, "text", null, [104],
        {"id": "104", "en-US": "string id"},
        {"id": 104.5, "en-US": "fractional id"},
        {"id": 1e12, "en-US": "id out of range"},
        {"en-US": "no id"},
        {"id": 104, "en-US": 42},
        {"id": 105, "en-US": {"nested": true}},
        {"id": 106, "en-US": "kept"},
        {"id": 107.0, "en-US": "integral real id"},
        {"id": -3, "en-US": "negative id"}
    ])";
    TextTable::Add(104, L"before");
    // Index 0 with no locale resolves to 0 whatever the elements hold.
    EXPECT_EQ(LoadLanguageTextsFromBytes(&json, 0, L""), 0);
    EXPECT_EQ(Text(104), L"before");
    EXPECT_EQ(Text(105), L"<absent>");
    EXPECT_EQ(Text(106), L"kept");
    EXPECT_EQ(Text(107), L"integral real id");
    EXPECT_EQ(Text(-3), L"negative id");

    // A top-level object is walked member by member; a scalar has no elements.
    const std::string object = R"({"a": {"id": 108, "en-US": "from an object"}})";
    EXPECT_EQ(LoadLanguageTextsFromBytes(&object, 0, L""), 0);
    EXPECT_EQ(Text(108), L"from an object");
    const std::string scalar = "104";
    // A scalar parses but has no elements: nothing loads and the resolved index 5 comes back.
    EXPECT_EQ(LoadLanguageTextsFromBytes(&scalar, 5, L""), 5);
}

TEST_F(LanguageTexts, LaterEntriesReplaceEarlierOnesAndSubstituteInSkinTexts) {
    EXPECT_EQ(TextTable::Substitute(L"%{104}"), L"%{104}");  // empty table: the token stays
    // Both entries have id 104. The later one wins, and Substitute then replaces "%{104}" with it,
    // while "%{999}" has no entry and stays as written.
    const std::string json = R"([{"id": 104, "en-US": "first"}, {"id": 104, "en-US": "second"}])";
    LoadLanguageTextsFromBytes(&json, 0, L"");
    EXPECT_EQ(TextTable::Substitute(L"%{104}"), L"second");
    EXPECT_EQ(TextTable::Substitute(L"a %{104} b %{999}"), L"a second b %{999}");
}

TEST_F(LanguageTexts, ReadFromTheSkinArchive) {
    framework::SkinArchive withTexts;
    // LoadLanguageTexts reads the "language.json" entry among the archive's other files.
    const std::string bytes = Make7z({{"mainWnd.xml", "<Window/>"}, {"language.json", kTexts}});
    ASSERT_TRUE(withTexts.Open({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
    EXPECT_EQ(LoadLanguageTexts(&withTexts, 7, L""), 7);
    EXPECT_EQ(Text(104), L"Espacio en disco insuficiente");

    TextTable::ClearForTesting();
    framework::SkinArchive without;
    const std::string plain = Make7z({{"mainWnd.xml", "<Window/>"}});
    ASSERT_TRUE(without.Open({reinterpret_cast<const uint8_t*>(plain.data()), plain.size()}));
    // An archive without that entry and a null archive both return 0 and add nothing.
    EXPECT_EQ(LoadLanguageTexts(&without, 7, L""), 0);
    EXPECT_EQ(LoadLanguageTexts(nullptr, 7, L""), 0);
    EXPECT_EQ(Text(104), L"<absent>");
}

TEST_F(LanguageTexts, InstalledProductLanguage) {
    framework::SkinArchive archive;
    const std::string bytes = Make7z({{"language.json", kTexts}});
    ASSERT_TRUE(archive.Open({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
    // Each call makes a new folder. An empty string writes no config.ini at all.
    auto folderWith = [](const std::string& ini) {
        auto dir = testsupport::MakeTempDir("installed");
        if (!ini.empty()) testsupport::WriteFile(dir / "config.ini", ini);
        return std::wstring(dir.wstring());
    };
    struct Case {
        std::string ini;
        int index;
        std::wstring text104;
    } cases[] = {
        {"[Install]\nLanguage=ja-JP\n", 9, L"ディスク容量が不足しています"},
        {"[install]\r\nlanguage = es-ES\r\n", 7, L"Espacio en disco insuficiente"},
        {"[Install]\nLanguage=xx-YY\n", 0, L"Not enough disk space"},  // unknown locale
        {"[Other]\nLanguage=ja-JP\n", 0, L"Not enough disk space"},    // default "en-US"
        {"", 0, L"Not enough disk space"},                             // no config.ini
    };
    for (const Case& c : cases) {
        TextTable::ClearForTesting();
        const std::wstring folder = folderWith(c.ini);
        EXPECT_EQ(InstalledLanguageIndex(&archive, folder), c.index) << c.ini;
        EXPECT_EQ(Text(104), c.text104) << c.ini;
        // A trailing slash on the folder gives the same index.
        EXPECT_EQ(InstalledLanguageIndex(&archive, folder + L"/"), c.index) << c.ini;
    }
}

}  // namespace
