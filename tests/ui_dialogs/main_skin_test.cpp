// The main window's skin laid out on the offscreen backend: the window and title row, and where
// the parts of the one-click and progress pages land.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/backend.h"
#include "framework/controls.h"
#include "framework/offscreen.h"
#include "ui/sequence_controls.h"
#include "ui/skin_frame.h"

namespace {

using namespace framework;

// The main window's skin in a bare frame that knows the skin's one custom tag.
class MainSkinWindow : public CSkinFrame {
public:
    MainSkinWindow() : CSkinFrame(SkinDescriptor::ForSkinFile(L"MainWnd.xml")) {}
    std::unique_ptr<SkinControl> CreateControl(std::wstring_view tag) override {
        if (tag == L"SequenceLabel") return std::make_unique<CSequenceLabelUI>();
        return nullptr;
    }
};

class MainSkin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InitializeFramework(BackendKind::Offscreen));
        ASSERT_TRUE(window_.Create(nullptr, L"Scrivex"));
        window_.ShowWindow(true);
    }
    void TearDown() override { window_.DestroyWindow(); }

    void SelectPage(int page) {
        auto* tab =
            static_cast<SkinTabLayout*>(window_.FindControl(L"mainTabLt")->GetInterface(L"TabLayout"));
        ASSERT_NE(tab, nullptr);
        tab->SelectItem(page, false);
        window_.GetManager().EnsureLayout();
    }
    Rect At(const wchar_t* name) { return offscreen::ControlRect(&window_, name); }

    MainSkinWindow window_;
};

TEST_F(MainSkin, WindowAndTitleRow) {
    const offscreen::WindowState state = offscreen::StateOf(&window_);
    EXPECT_EQ(state.rect.Width(), 600);
    EXPECT_EQ(state.rect.Height(), 400);
    // The top 35 pixels move the window, except over the title-bar buttons.
    EXPECT_TRUE(window_.IsCaptionPoint({300, 0}));
    EXPECT_TRUE(window_.IsCaptionPoint({300, 34}));
    EXPECT_FALSE(window_.IsCaptionPoint({300, 35}));
    const Rect closeBtn = At(L"closebtn");
    EXPECT_FALSE(window_.IsCaptionPoint({closeBtn.left + 12, closeBtn.top + 12}));

    EXPECT_EQ(At(L"winCtn"), (Rect{0, 0, 600, 400}));  // the root fills the window
    EXPECT_EQ(At(L"titleTabLt"), (Rect{10, 0, 210, 45}));
    EXPECT_EQ(At(L"mainTabLt"), (Rect{1, 45, 599, 400}));  // the 45-pixel title row above it
    EXPECT_EQ(At(L"minbtn"), (Rect{514, 12, 538, 36}));
    EXPECT_EQ(closeBtn, (Rect{562, 12, 586, 36}));  // 14 pixels from the right edge
}

TEST_F(MainSkin, ProgressPage) {
    SelectPage(2);
    // The animation centred, 33 pixels below the title row.
    EXPECT_EQ(At(L"progressAnLb"), (Rect{220, 78, 380, 238}));
    const Rect text = At(L"progressLb");
    EXPECT_EQ(text, (Rect{120, 300, 480, 324}));
    // The 520-pixel bar centred, 20 pixels under the 24-pixel text.
    const Rect bar = At(L"installPrg");
    EXPECT_EQ(bar.Width(), 520);
    EXPECT_EQ(bar.Height(), 8);
    EXPECT_EQ(bar.left + bar.right, 600);
    EXPECT_EQ(bar.top - text.bottom, 20);

    // The animation runs from frame 0 on its own timer.
    SkinControl* animation = window_.FindControl(L"progressAnLb");
    EXPECT_TRUE(window_.GetManager().HasTimer(animation, kSequenceTimerId));
    EXPECT_TRUE(window_.GetManager().IsTimerRunning(animation, kSequenceTimerId));
}

TEST_F(MainSkin, OneClickPage) {
    SelectPage(0);
    // The progress page's animation does not tick while this page waits for the user.
    EXPECT_FALSE(window_.GetManager().IsTimerRunning(window_.FindControl(L"progressAnLb"), kSequenceTimerId));
    EXPECT_EQ(At(L"defaultInstallBtn"), (Rect{200, 217, 400, 263}));
    // The agreement row and its tip are hidden: only the custom-install link shows, at the
    // bottom right, its row ending 20 pixels above the page's bottom edge.
    EXPECT_TRUE(At(L"treatyCb").IsEmpty());
    EXPECT_TRUE(At(L"treatyBtn").IsEmpty());
    EXPECT_TRUE(At(L"tipLbl").IsEmpty());
    const Rect link = At(L"customeBtn");
    EXPECT_EQ(link.right, 599 - 10);
    EXPECT_EQ(link.left, link.right - 100);
    EXPECT_EQ(link.top, 400 - 1 - 20 - 18);
    EXPECT_TRUE(offscreen::ClickControl(&window_, L"customeBtn"));
}

TEST_F(MainSkin, CustomAndFinishedPages) {
    SelectPage(1);
    const Rect edit = At(L"installDirEdit");
    EXPECT_EQ(edit, (Rect{1 + 52 + 70 + 6, 181, 1 + 52 + 70 + 6 + 340, 217}));
    const Rect folderBtn = At(L"chDirBtn");
    EXPECT_EQ(folderBtn.left, edit.right + 10);
    EXPECT_EQ(folderBtn.Width(), 81);
    EXPECT_EQ(At(L"createDSCb").top, 237);
    EXPECT_EQ(At(L"customeInstallBtn"), (Rect{200, 304, 400, 350}));

    SelectPage(3);
    EXPECT_EQ(At(L"openProduceBtn"),
              (Rect{200, 45 + 50 + 80 + 25 + 42 + 52, 400, 45 + 50 + 80 + 25 + 42 + 52 + 46}));
}

}  // namespace
