// A question dialog as a real GTK window under a virtual display, over a real owner window:
// painted with the skin's pictures and colours, the owner deaf to clicks while it runs, and
// answered by a real pointer click (xdotool).
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "framework/backend.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "ui/drop_shadow.h"
#include "ui/message_box_wnd.h"

namespace {

using namespace framework;

// Handles everything the loop has pending, without waiting for more.
void RunPending() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Runs the loop (bounded) until the window is mapped and has been painted once.
bool WaitUntilShown(SkinWindowBase* window, const int& paints) {
    auto* widget = static_cast<GtkWidget*>(window->GetHWND());
    return testsupport::WaitUntil(
        [&] {
            RunPending();
            return widget && gtk_widget_get_mapped(widget) && paints > 0;
        },
        std::chrono::seconds(10));
}

// Handles the X events of a click another process has made: that process has ended, so the
// server has the click; a round trip to the server brings every event it caused to this
// process, and the loop handles them.
void HandleClickEvents() {
    gdk_display_sync(gdk_display_get_default());
    RunPending();
}

// The screen point at the centre of a control.
std::string ScreenPoint(SkinWindowBase* window, const wchar_t* name, int dx = 0) {
    window->GetManager().EnsureLayout();
    const Rect r = window->FindControl(name)->GetPos();
    const Rect w = window->GetWindowRect();
    return std::to_string(w.left + (r.left + r.right) / 2 + dx) + " " +
           std::to_string(w.top + (r.top + r.bottom) / 2);
}

bool ClickAt(const std::string& point) {
    const std::string command = "xdotool mousemove --sync " + point + " click 1";
    return system(command.c_str()) == 0;
}

// Straight 0xRRGGBB of one screen pixel, from a screenshot of the whole virtual screen.
uint32_t ScreenPixel(int x, int y) {
    const std::string file = (testsupport::MakeTempDir("shot") / "screen.png").string();
    if (system(("import -window root " + file).c_str()) != 0) return 0xDEAD;
    cairo_surface_t* shot = cairo_image_surface_create_from_png(file.c_str());
    uint32_t pixel = 0xDEAD;
    if (cairo_surface_status(shot) == CAIRO_STATUS_SUCCESS && x < cairo_image_surface_get_width(shot) &&
        y < cairo_image_surface_get_height(shot)) {
        const unsigned char* row =
            cairo_image_surface_get_data(shot) + y * cairo_image_surface_get_stride(shot);
        pixel = reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
    }
    cairo_surface_destroy(shot);
    return pixel;
}

TEST(GtkDialog, RealClickAnswersTheQuestionOverADisabledOwner) {
    setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(InitializeFramework(BackendKind::Gtk)) << "no display";
    CDropShadow::Initialize();

    CSkinFrame owner(SkinDescriptor::ForSkinFile(L"MainWnd.xml"));  // larger than the dialog
    ASSERT_TRUE(owner.Create(nullptr, L"owner"));
    int ownerPaints = 0;
    owner.AddMessageHook([&](uint32_t msg, uintptr_t, intptr_t) { ownerPaints += msg == kWmPaint; });
    owner.CenterWindow();
    owner.ShowWindow(true);
    ASSERT_TRUE(WaitUntilShown(&owner, ownerPaints));

    bool checked = false;
    RunLater([&] {
        auto windows = SkinWindowBase::LiveWindows();
        auto* dialog = dynamic_cast<CMessageBoxWnd*>(windows.back());
        ASSERT_NE(dialog, nullptr);
        int paints = 0;
        dialog->AddMessageHook([&](uint32_t msg, uintptr_t, intptr_t) { paints += msg == kWmPaint; });
        dialog->GetManager().Invalidate();
        if (!WaitUntilShown(dialog, paints)) {
            ADD_FAILURE() << "the dialog never showed";
            dialog->DestroyWindow();
            return;
        }
        const Rect r = dialog->GetWindowRect();
        EXPECT_EQ(r.Width(), 360);
        EXPECT_EQ(r.Height(), 180);

        // On screen: the filled blue "否" button, the white body.
        dialog->GetManager().EnsureLayout();
        const Rect no = dialog->FindControl(L"cancelBtn")->GetPos();
        EXPECT_EQ(ScreenPixel(r.left + no.left + 4, r.top + no.top + 4), 0x1675FEu);
        EXPECT_EQ(ScreenPixel(r.left + 10, r.top + 100), 0xFFFFFFu);

        // A click on the owner's close button is lost while the dialog runs.
        EXPECT_TRUE(ClickAt(ScreenPoint(&owner, L"closebtn")));
        HandleClickEvents();
        EXPECT_TRUE(owner.IsWindowAlive());
        EXPECT_FALSE(owner.IsEnabled());
        checked = true;

        // "是" answers the question.
        EXPECT_TRUE(ClickAt(ScreenPoint(dialog, L"okBtn")));
        HandleClickEvents();
        auto dialogLive = [&] {
            for (SkinWindowBase* w : SkinWindowBase::LiveWindows())
                if (w == dialog) return true;
            return false;
        };
        if (!testsupport::WaitUntil(
                [&] {
                    RunPending();
                    return !dialogLive();
                },
                std::chrono::seconds(10))) {
            ADD_FAILURE() << "the click did not end the dialog";
            dialog->DestroyWindow();
        }
    });
    EXPECT_EQ(ShowMessageBox(&owner, kExitTipSkin), kMessageBoxOk);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(owner.IsEnabled());
    EXPECT_TRUE(owner.IsWindowAlive());
    owner.DestroyWindow();
}

}  // namespace
