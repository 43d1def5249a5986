// Real GTK windows under a virtual display (1280x800): the skin's size, painted, closed through
// the window manager's close request; the folder chooser over such a window; a caption drag
// under a compositing window manager taking the shadow along.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/backend.h"
#include "tests/framework/main_loop_pump.h"
#include "tests/framework/test_windows.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "ui/drop_shadow.h"

using namespace framework;

namespace {
// Read before any test starts GTK: whether the environment chose GDK's GL mode itself.
const bool kGdkGlFromEnvironment = getenv("GDK_GL") != nullptr;
}  // namespace

// The window paints with cairo: GTK starts without its GL probe, and the environment the
// installer hands to the programs it starts is the one it was given.
TEST(GtkWindow, StartsWithoutGlAndLeavesTheEnvironmentAsGiven) {
    if (kGdkGlFromEnvironment) GTEST_SKIP() << "GDK_GL is set in the environment: the user's choice holds";
    setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(InitializeFramework(BackendKind::Gtk)) << "no display";
    EXPECT_EQ(getenv("GDK_GL"), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_realize(window);
    GError* error = nullptr;
    GdkGLContext* gl = gdk_window_create_gl_context(gtk_widget_get_window(window), &error);
    EXPECT_EQ(gl, nullptr);
    EXPECT_TRUE(g_error_matches(error, GDK_GL_ERROR, GDK_GL_ERROR_NOT_AVAILABLE));
    if (gl) g_object_unref(gl);
    g_clear_error(&error);
    gtk_widget_destroy(window);
}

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

namespace {

GtkWidget* FindFolderChooser() {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l && !found; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data)) found = GTK_WIDGET(l->data);
    g_list_free(toplevels);
    return found;
}

GtkWidget* FindChooserWidget(GtkWidget* widget) {
    if (GTK_IS_FILE_CHOOSER_WIDGET(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l && !found; l = l->next) found = FindChooserWidget(GTK_WIDGET(l->data));
    g_list_free(children);
    return found;
}

// The origin and size the display server gives the widget's window; false while unmapped.
bool ServerGeometry(GtkWidget* widget, int& x, int& y, int& width, int& height) {
    if (!widget || !gtk_widget_get_mapped(widget)) return false;
    GdkWindow* window = gtk_widget_get_window(widget);
    gdk_window_get_origin(window, &x, &y);
    width = gdk_window_get_width(window);
    height = gdk_window_get_height(window);
    return true;
}

// The entry below widget that is on screen and holds the text.
bool ShowsEntryWith(GtkWidget* widget, const std::string& text) {
    if (GTK_IS_ENTRY(widget))
        return gtk_widget_get_mapped(widget) && text == gtk_entry_get_text(GTK_ENTRY(widget));
    if (!GTK_IS_CONTAINER(widget)) return false;
    bool found = false;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l && !found; l = l->next) found = ShowsEntryWith(GTK_WIDGET(l->data), text);
    g_list_free(children);
    return found;
}

}  // namespace

TEST(GtkFolderChooser, FitsTheScreenCentredOverItsOwnerAndTakesTheFolderReached) {
    setenv("NO_AT_BRIDGE", "1", 1);
    // The chooser remembers its size and places; keep that off the user's settings.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    ASSERT_TRUE(InitializeFramework(BackendKind::Gtk)) << "no display";
    TestWnd owner;
    ASSERT_TRUE(owner.Create(nullptr, L"Scrivex"));
    owner.GetNativeWindow()->Move(600, 400);  // away from the screen's centre
    owner.ShowWindow();
    auto* ownerWidget = static_cast<GtkWidget*>(owner.GetHWND());
    // Shown, and where the window's record says it is.
    ASSERT_TRUE(PumpUntil([&] {
        int x = 0, y = 0, width = 0, height = 0;
        const Rect r = owner.GetWindowRect();
        return ServerGeometry(ownerWidget, x, y, width, height) && x == r.left && y == r.top &&
               width == r.Width() && height == r.Height();
    })) << "the owner was not shown";
    const Rect ownerRect = owner.GetWindowRect();
    const std::string folder = (testsupport::MakeTempDir("chooser") / "picked 中文").string();
    std::filesystem::create_directories(folder);

    // How the user reaches the folder before pressing Open with nothing selected.
    enum class Reach { Navigate, TypePath };
    for (Reach reach : {Reach::Navigate, Reach::TypePath}) {
        SCOPED_TRACE(reach == Reach::Navigate ? "navigated into" : "typed after Ctrl+L");
        int x = 0, y = 0, width = 0, height = 0;
        bool openUsable = false;
        RunLater([&] {
            // Placed: on screen, centred over the owner (the assertions below say how far off
            // it stayed when it never got there).
            GtkWidget* dialog = nullptr;
            PumpUntil([&] {
                dialog = FindFolderChooser();
                return ServerGeometry(dialog, x, y, width, height) && width > 0 &&
                       std::abs(x + width / 2 - (ownerRect.left + ownerRect.right) / 2) <= 2 &&
                       std::abs(y + height / 2 - (ownerRect.top + ownerRect.bottom) / 2) <= 2;
            });
            if (!dialog) return;
            auto* chooser = GTK_FILE_CHOOSER(dialog);
            if (reach == Reach::Navigate) {
                gtk_file_chooser_set_current_folder(chooser, folder.c_str());
                gtk_file_chooser_unselect_all(chooser);
            } else {
                // What Ctrl+L and typing do: the location field opens holding the path.
                if (GtkWidget* inner = FindChooserWidget(dialog))
                    g_signal_emit_by_name(inner, "location-popup", (folder + "/").c_str());
            }
            GtkWidget* open = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
            // The chooser shows the folder reached (or the field holds the path) and Open is usable.
            openUsable = PumpUntil([&] {
                if (!open || !gtk_widget_get_sensitive(open)) return false;
                if (reach == Reach::TypePath) return ShowsEntryWith(dialog, folder + "/");
                gchar* current = gtk_file_chooser_get_current_folder(chooser);
                const bool there = current && folder == current;
                g_free(current);
                return there;
            });
            if (openUsable)
                gtk_button_clicked(GTK_BUTTON(open));
            else
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        });
        const std::string chosen = GetBackend()->ChooseFolder(owner.GetNativeWindow(), "选择一个文件夹", "");
        EXPECT_TRUE(openUsable);
        EXPECT_EQ(chosen, folder);
        // At most 80 % of the 1280x800 work area, centred over the owner.
        EXPECT_GT(width, 0);
        EXPECT_LE(width, 1024);
        EXPECT_LE(height, 640);
        EXPECT_NEAR(x + width / 2, (ownerRect.left + ownerRect.right) / 2, 2);
        EXPECT_NEAR(y + height / 2, (ownerRect.top + ownerRect.bottom) / 2, 2);
    }
    owner.DestroyWindow();
}

// From gdk/gdkx.h, whose X11 headers define names (None, Bool) that clash with the framework's.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace {

// A program of the test's desktop (window manager, compositor), ended when the object goes.
class DesktopProgram {
public:
    explicit DesktopProgram(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = 0;
    }
    ~DesktopProgram() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;
    bool Started() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
};

bool RunsCleanly(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// The shadow popup of the process's windows (an override-redirect DND-type popup), when shown.
GtkWidget* FindShadow() {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l && !found; l = l->next) {
        auto* window = GTK_WINDOW(l->data);
        if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP &&
            gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_DND &&
            gtk_widget_get_mapped(GTK_WIDGET(window)))
            found = GTK_WIDGET(window);
    }
    g_list_free(toplevels);
    return found;
}

Point OriginOf(GtkWidget* widget) {
    int x = 0, y = 0, width = 0, height = 0;
    ServerGeometry(widget, x, y, width, height);
    return Point{x, y};
}

}  // namespace

// The window manager (openbox) reports no move while the button is held during its own move:
// the window moves itself during a caption drag, so its shadow is where it belongs after every
// step of the drag, not only once the button is released.
TEST(GtkWindow, CaptionDragUnderACompositingWindowManagerTakesTheShadowAlongAtEveryStep) {
    for (const char* tool : {"/usr/bin/openbox", "/usr/bin/xcompmgr", "/usr/bin/xdotool", "/usr/bin/xprop"})
        if (!std::filesystem::exists(tool))
            GTEST_SKIP() << tool << " is needed (tools/setup/install-deps.sh)";
    setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(InitializeFramework(BackendKind::Gtk)) << "no display";
    DesktopProgram wm({"/usr/bin/openbox", "--sm-disable"});
    ASSERT_TRUE(wm.Started());
    ASSERT_TRUE(PumpUntil([] {
        return RunsCleanly("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'");
    }));
    {
        // The window manager has taken over once it frames a window (_NET_FRAME_EXTENTS on it).
        // A map request made while it is still starting may be dropped: the probe is mapped
        // again until it is framed.
        GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_show(probe);
        const std::string id = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(probe)));
        int polls = 0;
        ASSERT_TRUE(PumpUntil([&] {
            if (RunsCleanly("xprop -id " + id + " _NET_FRAME_EXTENTS 2>/dev/null | grep -q '='")) return true;
            if (++polls % 20 == 0) {
                gtk_widget_hide(probe);
                gtk_widget_show(probe);
            }
            return false;
        })) << "the window manager does not manage windows";
        gtk_widget_destroy(probe);
    }
    DesktopProgram compositor({"/usr/bin/xcompmgr"});
    ASSERT_TRUE(PumpUntil([] { return gdk_screen_is_composited(gdk_screen_get_default()); }))
        << "the compositor did not start";
    ASSERT_TRUE(CDropShadow::Initialize());

    TestWnd wnd;
    ASSERT_TRUE(wnd.Create(nullptr, L"Scrivex"));
    wnd.GetNativeWindow()->Move(300, 200);
    wnd.ShowWindow();
    auto* widget = static_cast<GtkWidget*>(wnd.GetHWND());
    Point window{}, shadow{};
    GtkWidget* popup = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        popup = FindShadow();
        window = OriginOf(widget);
        if (popup) shadow = OriginOf(popup);
        // Where the window manager placed it, and the shadow beside it (the shadow's origin is
        // left of and above the window's by the skin's offsets, so it differs from it).
        const Rect r = wnd.GetWindowRect();
        return popup && gtk_widget_get_mapped(widget) && window.x == r.left && window.y == r.top &&
               (shadow.x != window.x || shadow.y != window.y);
    })) << "the window (mapped "
        << gtk_widget_get_mapped(widget) << ", at " << window.x << "," << window.y << ") or its shadow ("
        << (popup != nullptr) << ") was not shown";
    const Point offset{shadow.x - window.x, shadow.y - window.y};
    const Point start = window;

    // Press on the caption (its top 20 rows, away from the close button), then move in steps
    // with the button held; after each, the window and then its shadow are where they belong.
    ASSERT_TRUE(RunsCleanly("xdotool mousemove --sync " + std::to_string(start.x + 50) + " " +
                            std::to_string(start.y + 10) + " mousedown 1"));
    const Point steps[] = {{40, 30}, {-70, 90}, {15, 5}};
    Point expected = start;
    for (const Point& step : steps) {
        expected = Point{expected.x + step.x, expected.y + step.y};
        SCOPED_TRACE("window at " + std::to_string(expected.x) + "," + std::to_string(expected.y));
        ASSERT_TRUE(RunsCleanly("xdotool mousemove --sync " + std::to_string(expected.x + 50) + " " +
                                std::to_string(expected.y + 10)));
        EXPECT_TRUE(PumpUntil([&] {
            window = OriginOf(widget);
            return window.x == expected.x && window.y == expected.y;
        })) << "the window is at "
            << window.x << "," << window.y;
        EXPECT_TRUE(PumpUntil([&] {
            popup = FindShadow();
            shadow = popup ? OriginOf(popup) : Point{-1, -1};
            return shadow.x == expected.x + offset.x && shadow.y == expected.y + offset.y;
        })) << "the shadow stayed at "
            << shadow.x << "," << shadow.y;
    }
    ASSERT_TRUE(RunsCleanly("xdotool mouseup 1"));
    EXPECT_TRUE(PumpUntil([&] {
        popup = FindShadow();
        shadow = popup ? OriginOf(popup) : Point{-1, -1};
        window = OriginOf(widget);
        return window.x == expected.x && shadow.x == expected.x + offset.x &&
               shadow.y == expected.y + offset.y;
    }));
    wnd.DestroyWindow();
    PumpUntil([] { return true; });
}
