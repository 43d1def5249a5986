// Applying a language to a window, with a skin archive of its own that holds "language.json"
// and a window with the language combo: the texts shown, the labels fitted to them, the index
// kept in the configuration, and the locale the combo's item stands for.
#include <gtest/gtest.h>

#include <string>

#include "config/installer_config.h"
#include "framework/backend.h"
#include "framework/controls.h"
#include "framework/text_table.h"
#include "tests/support/config_guard.h"
#include "tests/support/temp_home.h"
#include "ui/languages.h"
#include "ui/skin_frame.h"

namespace {

using namespace framework;

class LanguageWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InitializeFramework(BackendKind::Offscreen));
        TextTable::ClearForTesting();
        Config().Language = -1;
        ASSERT_TRUE(window_.Create(nullptr, L"languages"));
        combo_ = static_cast<SkinCombo*>(window_.FindControl(L"languageCombo")->GetInterface(L"Combo"));
        ASSERT_NE(combo_, nullptr);
    }
    void TearDown() override {
        window_.DestroyWindow();
        TextTable::ClearForTesting();
    }

    std::wstring Shown(const wchar_t* name) { return window_.FindControl(name)->GetDisplayText(); }
    // The width a label is fitted to: its text's width plus its left text padding.
    int FittedWidth(const wchar_t* name) {
        SkinControl* c = window_.FindControl(name);
        return window_.MeasureText(c->GetText(), c->GetFont(), c->GetTextStyle()).cx +
               c->GetTextPadding().left;
    }

    testsupport::ConfigGuard config_;
    CSkinFrame window_{SkinDescriptor::ForSkinFile(L"langWnd.xml")};
    SkinCombo* combo_ = nullptr;
};

TEST_F(LanguageWindow, SpanishAppliedFitsTheLabelsAndIsKept) {
    EXPECT_EQ(Shown(L"lbDiskSpace"), L"%{104}");  // nothing loaded yet: the token itself

    EXPECT_EQ(ApplyLanguage(window_, 7), 7);
    EXPECT_EQ(Config().Language, 7);
    EXPECT_EQ(Shown(L"lbDiskSpace"), L"Espacio en disco insuficiente");
    EXPECT_EQ(Shown(L"lbInstallPath"), L"Carpeta de instalación:");
    for (const wchar_t* name : {L"lbLanguage", L"lbInstallPath", L"backBtn"}) {
        const int width = window_.FindControl(name)->GetFixedWidth();
        EXPECT_EQ(width, FittedWidth(name)) << name;
        EXPECT_GE(width, 40) << name;  // "Atrás" in the CJK face is 40 pixels with its padding
    }
    // A shorter language shrinks them again.
    const int spanish = window_.FindControl(L"lbInstallPath")->GetFixedWidth();
    EXPECT_EQ(ApplyLanguage(window_, 9), 9);
    EXPECT_EQ(Shown(L"backBtn"), L"戻る");
    EXPECT_LT(window_.FindControl(L"lbInstallPath")->GetFixedWidth(), spanish);
    EXPECT_EQ(window_.FindControl(L"lbInstallPath")->GetFixedWidth(), FittedWidth(L"lbInstallPath"));
}

TEST_F(LanguageWindow, IndexOutsideTheTableAppliesEnglish) {
    EXPECT_EQ(ApplyLanguage(window_, 20), 0);
    EXPECT_EQ(Config().Language, 0);
    EXPECT_EQ(Shown(L"lbDiskSpace"), L"Not enough disk space");
}

TEST_F(LanguageWindow, SelectedLocaleFollowsTheCombo) {
    EXPECT_EQ(SelectedLocale(window_), L"en-US");  // no item chosen yet
    const std::pair<int, const wchar_t*> cases[] = {
        {7, L"es-ES"}, {1, L"zh-CN"}, {13, L"it-IT"}, {0, L"en-US"}};
    for (const auto& [index, locale] : cases) {
        ASSERT_TRUE(combo_->SelectItem(index, false));
        EXPECT_EQ(SelectedLocale(window_), locale);
    }

    CSkinFrame plain(SkinDescriptor::ForSkinFile(L"plainWnd.xml"));
    ASSERT_TRUE(plain.Create(nullptr, L"plain"));
    EXPECT_EQ(SelectedLocale(plain), L"");
    plain.DestroyWindow();
}

TEST_F(LanguageWindow, InstalledProductLanguageFromTheProcessArchive) {
    const auto folder = testsupport::MakeTempDir("installed");
    testsupport::WriteFile(folder / "config.ini", "[Install]\nLanguage=ja-JP\n");
    EXPECT_EQ(InstalledLanguageIndex(window_, folder.wstring()), 9);
    EXPECT_EQ(Shown(L"lbDiskSpace"), L"ディスク容量が不足しています");
    // Another product's settings naming no known locale: English.
    testsupport::WriteFile(folder / "config.ini", "[Install]\nLanguage=xx-YY\n");
    EXPECT_EQ(InstalledLanguageIndex(folder.wstring()), 0);
    EXPECT_EQ(Shown(L"lbDiskSpace"), L"Not enough disk space");
}

}  // namespace
