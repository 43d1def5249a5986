/*
 * Maps between language indexes, locale names and numeric language ids, and fills the process-wide
 * text table from a JSON language file. Every loader ends in LoadLanguageTextsFromBytes, which
 * picks the index, parses with limits on depth and trailing content, and adds one text per usable
 * element under that index's locale member. The window-side helpers load texts, ask the window's
 * root for a new layout and, for ApplyLanguage, store the applied index in the configuration.
 */
#include "ui/languages.h"

#include <json/json.h>

#include <filesystem>
#include <memory>

#include "config/installer_config.h"
#include "framework/controls.h"
#include "framework/resources.h"
#include "framework/skin_archive.h"
#include "framework/text_table.h"
#include "framework/window.h"
#include "platform/profile.h"
#include "platform/system_info.h"
#include "platform/utf8.h"

namespace {

// Order matters: a language index is a position in this table, so index 2 is "zh-TW" and index 7
// "es-ES" throughout the installer.
constexpr const wchar_t* kLocales[kLanguageCount] = {
    L"en-US", L"zh-CN", L"zh-TW", L"id-ID", L"tr-TR", L"de-DE", L"fr-FR",
    L"es-ES", L"pt-PT", L"ja-JP", L"ko-KR", L"pl-PL", L"nl-NL", L"it-IT",
};

// Deepest nesting the parser follows; a language file is two levels deep, so anything far
// beyond is damage, refused before it can exhaust the stack.
constexpr int kMaxJsonDepth = 64;

// Parses the whole text into root; false on any syntax error, on content after the first value
// (failIfExtra), or on nesting deeper than kMaxJsonDepth.
bool ParseJson(const std::string& text, Json::Value& root) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    builder["stackLimit"] = kMaxJsonDepth;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const std::exception&) {  // the stack limit is reported by an exception
        return false;
    }
}

// Adds one element's text; false when the element is not a usable entry.
bool AddElement(const Json::Value& element, const std::string& member) {
    if (!element.isObject()) return false;
    const Json::Value& id = element["id"];
    if (!id.isInt()) return false;  // integers, and reals with an integral value, in int range
    // find looks only for that exact member name: a missing member yields null and the id gets an
    // empty text, while a member that is present but not a string skips the element.
    const Json::Value* text = element.find(member.data(), member.data() + member.size());
    if (text && !text->isString()) return false;
    framework::TextTable::Add(id.asInt(), text ? platform::Utf8ToWide(text->asString()) : std::wstring());
    return true;
}

}  // namespace

std::wstring LocaleName(int index) {
    return index >= 0 && index < kLanguageCount ? kLocales[index] : L"";
}

int LanguageIndexOfLocale(const std::wstring& locale) {
    for (int i = 0; i < kLanguageCount; ++i)
        if (locale == kLocales[i]) return i;
    return -1;
}

// 1043 and 2067 share index 12 (nl-NL); no id gives index 1 (zh-CN), and unlisted ids fall through
// to the Spanish check and then to 0.
int LanguageIndexForLanguageId(uint32_t languageId) {
    switch (languageId) {
        case 1033:
            return 0;
        case 1028:
            return 2;
        case 1057:
            return 3;
        case 1055:
            return 4;
        case 1031:
            return 5;
        case 1036:
            return 6;
        case 1046:
            return 8;
        case 1041:
            return 9;
        case 1042:
            return 10;
        case 1045:
            return 11;
        case 1043:
        case 2067:
            return 12;
        case 1040:
            return 13;
        default:
            break;
    }
    // Spanish: 1034 and every regional variant 2058, 3082, ... 20490 (primary language 0x0A
    // with sub-languages 1 to 20).
    if ((languageId & 0x3FF) == 0x0A && (languageId >> 10) >= 1 && (languageId >> 10) <= 20) return 7;
    // Worked: 2058 has low ten bits 10 and sub-language 2, so it gives 7 above; 20490 is 20 × 1024
    // + 10 and also gives 7; anything else, 2052 included, ends here as 0.
    return 0;
}

int SystemLanguageIndex() {
    return LanguageIndexForLanguageId(platform::UserDefaultUiLanguageId());
}

int LoadLanguageTextsFromBytes(const std::string* json, int index, const std::wstring& locale) {
    // A missing, empty or oversized file returns 0 before index or locale are looked at, so even a
    // valid locale is not applied.
    if (!json || json->empty() || json->size() > kMaxLanguageFileBytes) return 0;
    // A known locale overrides index. Example: "de-DE" with index 3 gives 5; "xx-XX" with 20 keeps
    // 20 and reads member ""; an empty locale with 20 gives 0.
    if (!locale.empty()) {
        const int named = LanguageIndexOfLocale(locale);
        if (named >= 0) index = named;
    } else if (index < 0 || index >= kLanguageCount) {
        index = 0;
    }
    Json::Value root;
    // Unparsable text leaves the table as it was but still reports the chosen index.
    if (!ParseJson(*json, root)) return index;
    const std::string member = platform::WideToUtf8(LocaleName(index));
    // Iterating an object walks its member values, so both a top-level array and a keyed object of
    // entries work; a scalar top level adds nothing.
    if (root.isArray() || root.isObject())
        for (const Json::Value& element : root) AddElement(element, member);
    return index;
}

int LoadLanguageTexts(const framework::SkinArchive* archive, int index, const std::wstring& locale) {
    const std::string* json = archive ? archive->Find(kLanguageFileName) : nullptr;
    return LoadLanguageTextsFromBytes(json, index, locale);
}

int LoadLanguageTexts(int index, const std::wstring& locale) {
    return LoadLanguageTexts(framework::SkinArchive::ForResource(framework::kSkinResourceId), index, locale);
}

int InstalledLanguageIndex(const framework::SkinArchive* archive, const std::wstring& folder) {
    std::wstring path = folder;
    // A separator is appended unless the folder already ends with '/'; an empty folder gives just
    // the settings file name.
    if (!path.empty() && path.back() != L'/') path += L'/';
    path += kInstalledSettingsFileName;
    std::wstring locale;
    std::error_code ec;
    // Errors from the existence check go into ec instead of throwing; a missing or unreadable file
    // leaves locale empty, so the load falls back to index 0.
    if (std::filesystem::is_regular_file(platform::WideToUtf8(path), ec))
        locale = platform::GetProfileString(L"Install", L"Language", L"en-US", path, 260);
    return LoadLanguageTexts(archive, 0, locale);
}

int InstalledLanguageIndex(const std::wstring& folder) {
    return InstalledLanguageIndex(framework::SkinArchive::ForResource(framework::kSkinResourceId), folder);
}

int ApplyLanguage(SkinWindowBase& window, int index) {
    // With an empty locale, an index outside 0..13 becomes 0 in the load, and that 0 is what gets
    // stored in the configuration below.
    const int applied = LoadLanguageTexts(index, L"");
    if (SkinControl* root = window.GetRoot()) root->NeedUpdate();
    // Widths are measured from the freshly loaded display texts, so these controls follow the new
    // language's text length.
    for (const wchar_t* name : {L"lbLanguage", L"lbInstallPath", L"backBtn"}) {
        SkinControl* control = window.FindControl(name);
        if (!control) continue;
        const framework::Size size =
            window.MeasureText(control->GetDisplayText(), control->GetFont(), control->GetTextStyle());
        control->SetFixedWidth(size.cx + control->GetTextPadding().left);
    }
    Config().Language = applied;
    return applied;
}

int InstalledLanguageIndex(SkinWindowBase& window, const std::wstring& folder) {
    const int index = InstalledLanguageIndex(folder);
    if (SkinControl* root = window.GetRoot()) root->NeedUpdate();
    return index;
}

std::wstring SelectedLocale(const SkinWindowBase& window) {
    SkinControl* control = window.FindControl(L"languageCombo");
    // A current selection of -1 or beyond 13 gives an empty locale name, which is turned into
    // "en-US" below.
    auto* combo = control ? static_cast<SkinCombo*>(control->GetInterface(L"Combo")) : nullptr;
    if (!combo) return L"";
    const std::wstring locale = LocaleName(combo->GetCurSel());
    return locale.empty() ? L"en-US" : locale;
}
