// Real windows through XWayland under weston, the compositor that places X windows by its own
// rules: weston runs with its XWayland for the test's life (in a window of the test's virtual
// display), the windows are GTK's on that X display. The main window stands centred where it was placed, a
// dialog over its owner, and each shadow under its own window (not at the screen's top left, where the frame
// margin that weston reports in its configure events would put it).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "framework/backend.h"
#include "tests/framework/main_loop_pump.h"
#include "tests/framework/test_windows.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "ui/drop_shadow.h"

using namespace framework;
namespace fs = std::filesystem;

namespace {

constexpr const char* kWeston = "/usr/bin/weston";
constexpr const char* kXwayland = "/usr/bin/Xwayland";

// weston, headless with XWayland, in a runtime folder of its own; the X display it opened.
class HeadlessWeston {
public:
    HeadlessWeston() {
        const fs::path dir = testsupport::MakeTempDir("weston");
        fs::create_directories(dir / "run");
        chmod((dir / "run").c_str(), 0700);
        log_ = dir / "weston.log";
        // On the test's virtual display (a window of it) when there is one: weston draws and
        // places every window there as on a desktop; headless otherwise.
        const char* host = getenv("DISPLAY");
        std::vector<std::string> argv = {kWeston,
                                         host ? "--backend=x11-backend.so" : "--backend=headless-backend.so",
                                         "--use-pixman",
                                         "--xwayland",
                                         "--no-config",
                                         "--idle-time=0",
                                         "--width=1280",
                                         "--height=800",
                                         "--socket=scrivex-test",
                                         "--log=" + log_.string()};
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (dir / "run").string(), "PATH=/usr/bin:/bin"};
        if (host) env.push_back(std::string("DISPLAY=") + host);
        if (const char* cookie = getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + cookie);
        std::vector<char*> args, envp;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, kWeston, nullptr, nullptr, args.data(), envp.data()) != 0) pid_ = 0;
    }
    ~HeadlessWeston() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    HeadlessWeston(const HeadlessWeston&) = delete;
    HeadlessWeston& operator=(const HeadlessWeston&) = delete;

    // ":N" once weston's log says its X server listens there; empty when it never does.
    std::string WaitForDisplay() const {
        std::string display;
        const std::regex listening("xserver listening on display (:[0-9]+)");
        testsupport::WaitUntil(
            [&] {
                std::ifstream in(log_);
                std::string line;
                std::smatch m;
                while (std::getline(in, line))
                    if (std::regex_search(line, m, listening)) display = m[1];
                return !display.empty() || pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) == pid_;
            },
            std::chrono::seconds(30));
        return display;
    }
    std::string Log() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    pid_t pid_ = 0;
    fs::path log_;
};

// Where the X server has the widget's window (root coordinates); nullopt while unmapped.
std::optional<Point> ServerOrigin(GtkWidget* widget) {
    if (!widget || !gtk_widget_get_mapped(widget)) return std::nullopt;
    Point p;
    gdk_window_get_origin(gtk_widget_get_window(widget), &p.x, &p.y);
    return p;
}

// The origins of the process's shown shadow popups (override-redirect DND-type popups).
std::vector<Point> ShadowOrigins() {
    std::vector<Point> out;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
        auto* window = GTK_WINDOW(l->data);
        if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP &&
            gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_DND)
            if (auto origin = ServerOrigin(GTK_WIDGET(window))) out.push_back(*origin);
    }
    g_list_free(toplevels);
    return out;
}

// The window is where its record says, at `expected`, and its shadow at the skin's offset.
bool PlacedWithShadow(TestWnd& wnd, Point expected) {
    const auto origin = ServerOrigin(static_cast<GtkWidget*>(wnd.GetHWND()));
    const Rect r = wnd.GetWindowRect();
    if (!origin || origin->x != expected.x || origin->y != expected.y || r.left != expected.x ||
        r.top != expected.y || !wnd.Shadow())
        return false;
    const ShadowSettings& s = wnd.Shadow()->Settings();
    const Point shadow{expected.x + s.xOffset - s.size, expected.y + s.yOffset - s.size};
    for (const Point& p : ShadowOrigins())
        if (p.x == shadow.x && p.y == shadow.y) return true;
    return false;
}

std::string Describe(TestWnd& wnd) {
    const auto origin = ServerOrigin(static_cast<GtkWidget*>(wnd.GetHWND()));
    std::string text = origin ? std::to_string(origin->x) + "," + std::to_string(origin->y) : "unmapped";
    text += " (record " + std::to_string(wnd.GetWindowRect().left) + "," +
            std::to_string(wnd.GetWindowRect().top) + "), shadows at";
    for (const Point& p : ShadowOrigins()) text += " " + std::to_string(p.x) + "," + std::to_string(p.y);
    return text;
}

}  // namespace

TEST(WestonXwayland, WindowCentredDialogOverItsOwnerAndEachShadowUnderItsWindow) {
    for (const char* tool : {kWeston, kXwayland})
        if (!fs::exists(tool)) GTEST_SKIP() << tool << " is needed (tools/setup/install-deps.sh)";
    HeadlessWeston weston;
    const std::string display = weston.WaitForDisplay();
    ASSERT_FALSE(display.empty()) << "weston did not start its XWayland:\n" << weston.Log();
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(InitializeFramework(BackendKind::Gtk)) << "no display";
    ASSERT_TRUE(CDropShadow::Initialize()) << "XWayland under weston shows per-pixel alpha";

    TestWnd owner;  // 200 x 100
    ASSERT_TRUE(owner.Create(nullptr, L"Scrivex"));
    owner.CenterWindow();
    owner.ShowWindow();
    const Rect work = GetBackend()->WorkArea(owner.GetNativeWindow());
    const Point centred{work.left + (work.Width() - 200) / 2, work.top + (work.Height() - 100) / 2};
    EXPECT_TRUE(PumpUntil([&] { return PlacedWithShadow(owner, centred); }))
        << "the window is at " << Describe(owner) << ", not centred at " << centred.x << "," << centred.y;

    TestWnd dialog(L"rangeWnd.xml");  // 120 x 80, a shadow of its own
    ASSERT_TRUE(dialog.Create(&owner, L"dialog"));
    dialog.CenterWindow();
    const Point over{centred.x + (200 - 120) / 2, centred.y + (100 - 80) / 2};
    bool placed = false;
    std::string seen;
    RunLater([&] {
        placed = PumpUntil([&] { return PlacedWithShadow(dialog, over); });
        seen = Describe(dialog);
        dialog.Close(1);
    });
    dialog.ShowModal();
    EXPECT_TRUE(placed) << "the dialog is at " << seen << ", not over its owner at " << over.x << ","
                        << over.y;
    // The owner's shadow stayed under the owner.
    EXPECT_TRUE(PumpUntil([&] { return PlacedWithShadow(owner, centred); })) << Describe(owner);
    owner.DestroyWindow();
    PumpUntil([] { return true; });
}
