#pragma once
// Interface languages: the fourteen languages the installer can show, the choice from the
// system's interface language or from an installed product's settings, and the loading of the
// numbered interface texts from "language.json" into the process-wide text table, where skins
// refer to them with the token %{n}.
#include <cstddef>
#include <cstdint>
#include <string>

class SkinWindowBase;
namespace framework {
class SkinArchive;
}

// Language indexes 0 to 13, each with its locale name ("en-US", "zh-CN", ... "it-IT").
constexpr int kLanguageCount = 14;
// The texts' file in the skin archive, and the largest one that is read.
constexpr const wchar_t* kLanguageFileName = L"language.json";
constexpr std::size_t kMaxLanguageFileBytes = 4194304;  // 4 MiB
// An installed product's settings file: [Install] Language holds its locale name.
constexpr const wchar_t* kInstalledSettingsFileName = L"config.ini";

// The locale name of an index; empty outside 0..13.
std::wstring LocaleName(int index);
// The index of a locale name compared exactly (case matters); -1 when it is not one of them.
int LanguageIndexOfLocale(const std::wstring& locale);

// The index for a Windows language id (1033 English, 2058 Spanish (Mexico), ...); ids without
// a language of their own, Chinese (PRC) 2052 among them, give 0.
int LanguageIndexForLanguageId(uint32_t languageId);
// The index for the user's interface language (from the locale environment).
int SystemLanguageIndex();

// Loads the texts of a language into the text table and returns the index applied.
//  - No "language.json" in the skin archive, or one that is empty or larger than 4 MiB:
//    returns 0, the table is unchanged.
//  - The index: the locale name's index when `locale` is one of the fourteen, else `index`
//    (which may lie outside the table); with an empty `locale`, `index` when it is in the
//    table, else 0.
//  - Text that is not JSON: returns the index, the table is unchanged.
//  - Otherwise every element of the top-level value that is an object with an integer "id"
//    sets that text: the member named by the index's locale (an index outside the table uses
//    the member ""), or an empty text when the element has no such member. Elements that are
//    not objects, whose "id" is missing or not an integer, or whose text member is not a
//    string are skipped and leave the table as it was for that id.
int LoadLanguageTexts(int index, const std::wstring& locale);  // the process's skin archive
int LoadLanguageTexts(const framework::SkinArchive* archive, int index, const std::wstring& locale);
// The same steps on the file's bytes; nullptr stands for a missing file.
int LoadLanguageTextsFromBytes(const std::string* json, int index, const std::wstring& locale);

// The language of a product installed in `folder`: its "config.ini" [Install] Language
// (default "en-US"; an empty locale when the file does not exist) loaded with index 0, so an
// unknown locale gives 0. Returns the index applied. The window then lays itself out again so
// the new texts are measured.
int InstalledLanguageIndex(const std::wstring& folder);
int InstalledLanguageIndex(const framework::SkinArchive* archive, const std::wstring& folder);

// The window side, for the main window.
// Applies a language to a window: loads its texts (`index`, no locale), lays the window out
// again, fits "lbLanguage", "lbInstallPath" and "backBtn" (where the skin has them) to their
// texts' width plus their left text padding, and keeps the index applied as the configuration's
// interface language. Returns the index applied.
int ApplyLanguage(SkinWindowBase& window, int index);
// InstalledLanguageIndex for a window: loads the installed product's language and marks the
// window for a new layout, so the substituted texts are measured and drawn again.
int InstalledLanguageIndex(SkinWindowBase& window, const std::wstring& folder);
// The locale of the "languageCombo" item chosen in the window; empty when the skin has no such
// combo, "en-US" when its index is not one of the fourteen.
std::wstring SelectedLocale(const SkinWindowBase& window);
