// The message and question dialogs on the offscreen backend, built from the real skins of the
// embedded archive: how each way of ending a dialog maps to its result, which texts the skins
// take, and the dialog's modality over its owner.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/backend.h"
#include "framework/offscreen.h"
#include "framework/types.h"
#include "ui/drop_shadow.h"
#include "ui/message_box_wnd.h"

namespace {

using namespace framework;

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InitializeFramework(BackendKind::Offscreen)); }
};

// The newest live window: the dialog while ShowMessageBox runs.
CMessageBoxWnd* OpenDialog() {
    auto windows = SkinWindowBase::LiveWindows();
    return windows.empty() ? nullptr : dynamic_cast<CMessageBoxWnd*>(windows.back());
}

// Runs ShowMessageBox and, inside its modal loop, `act` on the dialog. Should the dialog still
// be open after everything `act` started has run, the test fails and the dialog is closed, so
// a broken close path ends the test instead of hanging it.
int RunDialog(SkinWindowBase* owner, const std::wstring& skin,
              const std::function<void(CMessageBoxWnd*)>& act, const std::wstring* text = nullptr,
              const std::wstring* caption = nullptr) {
    RunLater([act] {
        CMessageBoxWnd* dialog = OpenDialog();
        if (!dialog) {
            ADD_FAILURE() << "no dialog is open";
            return;
        }
        act(dialog);
        RunLater([dialog] {
            for (SkinWindowBase* w : SkinWindowBase::LiveWindows())
                if (w == dialog) {
                    ADD_FAILURE() << "the dialog is still open";
                    dialog->DestroyWindow();
                }
        });
    });
    const int result = ShowMessageBox(owner, skin, text, caption);
    RunPending();  // the check above, before another dialog could take the same address
    return result;
}

std::function<void(CMessageBoxWnd*)> ClickOn(const std::wstring& name) {
    return [name](CMessageBoxWnd* dialog) { EXPECT_TRUE(offscreen::ClickControl(dialog, name)) << name; };
}

// Return with nothing focused: the dialog's default answer.
void PressReturn(CMessageBoxWnd* dialog) {
    EXPECT_TRUE(offscreen::KeyDown(dialog, Key::Return));
}

// Tab to the answer with the mouse untouched, then Space.
std::function<void(CMessageBoxWnd*)> TabToAndSpace(const std::wstring& name) {
    return [name](CMessageBoxWnd* dialog) {
        for (int i = 0; i < 8 && !dialog->FindControl(name)->IsFocused(); ++i)
            offscreen::KeyDown(dialog, Key::Tab);
        EXPECT_TRUE(dialog->FindControl(name)->IsFocused()) << name;
        offscreen::KeyDown(dialog, Key::Space);
    };
}

void CloseByWindowManager(CMessageBoxWnd* dialog) {
    offscreen::RequestClose(dialog);
}

TEST_F(Dialogs, EachWayOfEndingGivesItsResult) {
    struct Case {
        std::wstring skin;
        std::function<void(CMessageBoxWnd*)> act;
        int result;
        const char* what;
    } cases[] = {
        {kMessageBox1Skin, ClickOn(L"closebtn"), kMessageBoxOther, "message box, its close button"},
        {kMessageBox1Skin, CloseByWindowManager, kMessageBoxCancel, "message box, Alt+F4"},
        {kMessageBox2Skin, ClickOn(L"closebtn"), kMessageBoxOther, "message box 2, its close button"},
        {kMessageBox2Skin, CloseByWindowManager, kMessageBoxCancel, "message box 2, Alt+F4"},
        {kExitTipSkin, ClickOn(L"okBtn"), kMessageBoxOk, "exit question, 是"},
        {kExitTipSkin, ClickOn(L"cancelBtn"), kMessageBoxCancel, "exit question, 否"},
        {kExitTipSkin, ClickOn(L"closebtn"), kMessageBoxOther, "exit question, close button"},
        {kExitTipSkin, CloseByWindowManager, kMessageBoxCancel, "exit question, Alt+F4"},
        {kNetworkTipSkin, ClickOn(L"okBtn"), kMessageBoxOk, "network question, 重新安装"},
        {kNetworkTipSkin, ClickOn(L"cancelBtn"), kMessageBoxCancel, "network question, 稍后再试"},
        {kNetworkTipSkin, ClickOn(L"closebtn"), kMessageBoxOther, "network question, close button"},
        {kInstalledPathTipSkin, ClickOn(L"okBtn"), kMessageBoxOk, "installed question, 安装最新版本"},
        {kInstalledPathTipSkin, ClickOn(L"cancelBtn"), kMessageBoxCancel, "installed question, 打开软件"},
        {kInstalledPathTipSkin, ClickOn(L"closebtn"), kMessageBoxOther, "installed question, close button"},
        {kExitTipSkin, PressReturn, kMessageBoxCancel, "exit question, Return: 否 keeps the window"},
        {kNetworkTipSkin, PressReturn, kMessageBoxOk, "network question, Return: 重新安装"},
        {kInstalledPathTipSkin, PressReturn, kMessageBoxOk, "installed question, Return: 安装最新版本"},
        {kMessageBox2Skin, PressReturn, kMessageBoxOther, "message box 2, Return closes it"},
        {kExitTipSkin, TabToAndSpace(L"okBtn"), kMessageBoxOk, "exit question, Tab to 是 and Space"},
    };
    for (const Case& c : cases) EXPECT_EQ(RunDialog(nullptr, c.skin, c.act), c.result) << c.what;
}

TEST_F(Dialogs, EscapeAndClicksBesideTheButtonsDoNotEndTheDialog) {
    const int result = RunDialog(nullptr, kExitTipSkin, [](CMessageBoxWnd* dialog) {
        EXPECT_TRUE(offscreen::KeyDown(dialog, Key::Escape));
        offscreen::Click(dialog, Point{180, 90});  // the question's text
        offscreen::Click(dialog, Point{5, 175});   // the white body
        RunPending();
        EXPECT_TRUE(dialog->IsWindowAlive());
        EXPECT_EQ(dialog->Result(), kMessageBoxCancel);
        offscreen::ClickControl(dialog, L"okBtn");
    });
    EXPECT_EQ(result, kMessageBoxOk);
}

TEST_F(Dialogs, CaptionAndTextGoOnlyWhereTheSkinHasLabels) {
    const std::wstring caption = L"温馨提示", text = L"无效路径";
    RunDialog(
        nullptr, kMessageBox2Skin,
        [&](CMessageBoxWnd* dialog) {
            EXPECT_EQ(dialog->FindControl(L"captionLbl")->GetText(), caption);
            EXPECT_EQ(dialog->FindControl(L"textLbl")->GetText(), text);
            offscreen::ClickControl(dialog, L"closebtn");
        },
        &text, &caption);
    // Without a caption the skin's placeholder stays.
    RunDialog(
        nullptr, kMessageBox2Skin,
        [&](CMessageBoxWnd* dialog) {
            EXPECT_EQ(dialog->FindControl(L"captionLbl")->GetText(), L"CAPTION");
            EXPECT_EQ(dialog->FindControl(L"textLbl")->GetText(), text);
            offscreen::ClickControl(dialog, L"closebtn");
        },
        &text);

    // The question skins have neither label: a text or caption passed changes no pixel.
    auto render = [](const std::wstring* t, const std::wstring* c) {
        std::vector<unsigned char> pixels;
        RunDialog(
            nullptr, kExitTipSkin,
            [&](CMessageBoxWnd* dialog) {
                EXPECT_FALSE(dialog->SetText(L"x"));
                EXPECT_FALSE(dialog->SetCaption(L"x"));
                cairo_surface_t* s = offscreen::Render(dialog);
                const unsigned char* data = cairo_image_surface_get_data(s);
                pixels.assign(data,
                              data + cairo_image_surface_get_stride(s) * cairo_image_surface_get_height(s));
                cairo_surface_destroy(s);
                offscreen::ClickControl(dialog, L"cancelBtn");
            },
            t, c);
        return pixels;
    };
    const std::vector<unsigned char> plain = render(nullptr, nullptr);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(render(&text, &caption), plain);
}

TEST_F(Dialogs, TheOwnerTakesNoInputWhileTheDialogRuns) {
    ASSERT_TRUE(CDropShadow::Initialize());
    CSkinFrame owner(SkinDescriptor::ForSkinFile(L"MessageBox1Wnd.xml"));
    ASSERT_TRUE(owner.Create(nullptr, L"owner"));
    owner.CenterWindow();
    owner.ShowWindow(true);
    ASSERT_TRUE(offscreen::StateOf(&owner).inputEnabled);

    const int result = RunDialog(&owner, kInstalledPathTipSkin, [&](CMessageBoxWnd* dialog) {
        const offscreen::WindowState ownerState = offscreen::StateOf(&owner);
        const offscreen::WindowState state = offscreen::StateOf(dialog);
        EXPECT_FALSE(ownerState.inputEnabled);
        EXPECT_TRUE(state.visible);
        EXPECT_TRUE(state.modal);
        EXPECT_EQ(state.title, "消息框");
        EXPECT_EQ(state.rect.Width(), 400);
        EXPECT_EQ(state.rect.Height(), 180);
        // The skin asks for a shadow; it follows the dialog.
        const auto shadows = offscreen::ShadowsOf(dialog);
        ASSERT_EQ(shadows.size(), 1u);
        EXPECT_TRUE(shadows[0].visible);
        // Centred over the owner.
        EXPECT_NEAR(state.rect.left + state.rect.Width() / 2.0,
                    ownerState.rect.left + ownerState.rect.Width() / 2.0, 1);
        EXPECT_NEAR(state.rect.top + state.rect.Height() / 2.0,
                    ownerState.rect.top + ownerState.rect.Height() / 2.0, 1);
        // A click on the owner's close button does nothing while the dialog runs.
        offscreen::ClickControl(&owner, L"closebtn");
        RunPending();
        EXPECT_TRUE(owner.IsWindowAlive());
        offscreen::ClickControl(dialog, L"okBtn");
    });
    EXPECT_EQ(result, kMessageBoxOk);
    EXPECT_TRUE(offscreen::StateOf(&owner).inputEnabled);
    EXPECT_TRUE(owner.IsWindowAlive());
    owner.DestroyWindow();
}

TEST_F(Dialogs, KeptInsideTheWorkAreaWithoutAnOwner) {
    offscreen::SetWorkArea(Rect{100, 50, 900, 650});
    RunDialog(nullptr, kMessageBox1Skin, [](CMessageBoxWnd* dialog) {
        const Rect r = offscreen::StateOf(dialog).rect;
        EXPECT_EQ(r.left, 100 + (800 - 360) / 2);
        EXPECT_EQ(r.top, 50 + (600 - 180) / 2);
        EXPECT_EQ(dialog->GetStyle() & 0x06000000u, 0x06000000u);
        EXPECT_EQ(dialog->GetStyle() & (kWsCaption | kWsMaximizeBox), 0u);
        offscreen::ClickControl(dialog, L"closebtn");
    });
}

}  // namespace
