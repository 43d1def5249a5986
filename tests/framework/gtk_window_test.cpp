// One real GTK window under a virtual display: the skin's size, painted, closed through the
// window manager's close request.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>

#include "framework/backend.h"
#include "tests/framework/test_windows.h"
#include "tests/support/wait_until.h"
#include "ui/drop_shadow.h"

using namespace framework;

TEST(GtkWindow, RealWindowOfTheSkinsSize) {
    // No accessibility bus under the virtual display: keep GTK from looking for one.
    setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(InitializeFramework(BackendKind::Gtk)) << "no display";
    CDropShadow::Initialize();
    TestWnd wnd;
    ASSERT_TRUE(wnd.Create(nullptr, L"Scrivex"));
    auto* widget = static_cast<GtkWidget*>(wnd.GetHWND());
    ASSERT_TRUE(GTK_IS_WINDOW(widget));
    EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(widget)));
    wnd.CenterWindow();

    int drawn = 0, width = 0, height = 0;
    wnd.AddMessageHook([&](uint32_t msg, uintptr_t, intptr_t) { drawn += msg == kWmPaint; });
    RunLater([&] {
        // Wait (bounded) until the window is on screen with a size and painted, then ask it to
        // close the way the window manager does.
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] {
                while (g_main_context_iteration(nullptr, FALSE)) {
                }
                if (!gtk_widget_get_mapped(widget)) return false;
                GdkWindow* w = gtk_widget_get_window(widget);
                width = gdk_window_get_width(w);
                height = gdk_window_get_height(w);
                return drawn > 0 && width > 1 && height > 1;
            },
            std::chrono::seconds(10)))
            << "the window was not shown";
        GdkEvent* e = gdk_event_new(GDK_DELETE);
        e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
        gtk_main_do_event(e);
        gdk_event_free(e);
    });
    int code = wnd.ShowModal();
    EXPECT_GT(drawn, 0);  // painted through the framework
    EXPECT_EQ(width, 200);
    EXPECT_EQ(height, 100);
    EXPECT_EQ(code, 2);  // closed by the close request, through HandleMessage
    EXPECT_GE(std::count(wnd.messages.begin(), wnd.messages.end(), kWmClose), 1);
    EXPECT_FALSE(wnd.IsWindowAlive());
}
