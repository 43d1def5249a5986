// The installer window on a desktop as users have it: under a window manager with a
// compositor (openbox and xcompmgr on the virtual display), driven by the keyboard alone, and on
// a HiDPI screen.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support/temp_home.h"

namespace e2e {
namespace {

// Positions in the main window (600 x 400) and the exit question (360 x 180).
constexpr int kInstallX = 300, kInstallY = 240;  // the one-click button
constexpr int kCloseX = 573, kCloseY = 24;       // the close button
constexpr int kStayX = 300, kStayY = 145;        // "否" in the exit question

// An installer against a private demo-server, in a private user's environment.
struct Installer {
    explicit Installer(const fs::path& dir, std::map<std::string, std::string> extraEnv = {})
        : dir(dir), user(dir / "user"), server(dir / "server") {
        if (!server.Started()) return;
        const fs::path program =
            PrepareInstaller(dir / "installer", "[Install]\nDownloadUrl=" + server.Url() +
                                                    "/software/430\nAnalyticsUrl=" + server.Url() +
                                                    "/sa?project=pc\nIsCheckNet=false\n");
        std::map<std::string, std::string> env = user.Variables();
        env.insert(extraEnv.begin(), extraEnv.end());
        window = std::make_unique<Child>(std::vector<std::string>{program.string()}, env,
                                         dir / "installer.out", dir / "installer.err");
        WaitUntil([&] { return !(id = FindWindow(dir, "Scrivex")).empty() || !window->Running(); },
                  std::chrono::seconds(30));
    }
    std::string Log() const { return ReadText(dir / "installer.err"); }
    bool Logged(const std::string& what) const { return Log().find(what) != std::string::npos; }
    // The one-click button took the click: the installation started, or it was refused with a
    // tip (another copy of the product runs on this machine).
    bool InstallClickTaken() const { return Logged("DL_CODE_START") || !FindWindow(dir, "消息框").empty(); }

    fs::path dir;
    UserEnvironment user;
    DemoServer server;
    std::unique_ptr<Child> window;
    std::string id;  // the main window's X id, empty when it never showed
};

// openbox with xcompmgr on the test's display for the life of the object.
class CompositedDesktop {
public:
    explicit CompositedDesktop(const fs::path& dir) {
        if (!fs::exists("/usr/bin/openbox") || !fs::exists("/usr/bin/xcompmgr")) return;
        wm_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
                                      std::map<std::string, std::string>{}, dir / "openbox.out",
                                      dir / "openbox.err");
        const bool managed = WaitUntil(
            [&] {
                RunToEnd({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, {}, dir / "wm.out",
                         std::chrono::seconds(10));
                return ReadText(dir / "wm.out").find("window id") != std::string::npos;
            },
            std::chrono::seconds(30));
        compositor_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/xcompmgr"},
                                              std::map<std::string, std::string>{}, dir / "xcompmgr.out",
                                              dir / "xcompmgr.err");
        ready_ = managed && WaitUntil([] { return CompositorRunning(); }, std::chrono::seconds(30));
    }
    ~CompositedDesktop() {
        // The compositor first, so no window is left redirected without it.
        compositor_.reset();
        wm_.reset();
        WaitUntil([] { return !CompositorRunning(); }, std::chrono::seconds(10));
    }
    bool Ready() const { return ready_; }

private:
    std::unique_ptr<Child> wm_, compositor_;
    bool ready_ = false;
};

TEST(DesktopWindow, UnderACompositingWindowManagerClicksAndHoverStillReachTheWindowAfterADialog) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display (the test runs under xvfb-run)";
    const fs::path dir = testsupport::MakeTempDir("composited");
    CompositedDesktop desktop(dir);
    if (!desktop.Ready()) GTEST_SKIP() << "openbox and xcompmgr are needed (tools/setup/install-deps.sh)";
    Installer installer(dir);
    ASSERT_FALSE(installer.id.empty()) << installer.Log();

    // The window is known by its skin window's class and is no modal dialog.
    const std::string props = WindowProperties(dir, installer.id);
    EXPECT_NE(props.find("WM_CLASS(STRING) = \"MainWnd\", \"MainWnd\""), std::string::npos) << props;
    EXPECT_EQ(props.find("_NET_WM_STATE_MODAL"), std::string::npos) << props;

    // The close button asks; "否" keeps the window.
    std::string dialog;
    ASSERT_TRUE(ClickUntil(
        dir, installer.id, kCloseX, kCloseY, [&] { return !(dialog = FindWindow(dir, "消息框")).empty(); },
        std::chrono::seconds(60)));
    EXPECT_NE(WindowProperties(dir, dialog).find("\"ExitTipWnd\", \"ExitTipWnd\""), std::string::npos);
    SaveWindowPicture(dir, "root", dir / "composited-exit-question.png");
    ASSERT_TRUE(ClickUntil(
        dir, dialog, kStayX, kStayY, [&] { return FindWindow(dir, "消息框").empty(); },
        std::chrono::seconds(60)));
    ASSERT_TRUE(installer.window->Running());

    // The pointer over the one-click button shows its hover picture.
    const std::string crop = "200x46+200+217";
    Xdotool(dir, {"mousemove", "--window", installer.id, "20", "200"});
    ASSERT_TRUE(SaveWindowPicture(dir, installer.id, dir / "plain.png", crop));
    EXPECT_TRUE(WaitUntil(
        [&] {
            Xdotool(dir, {"mousemove", "--window", installer.id, std::to_string(kInstallX),
                          std::to_string(kInstallY)});
            return SaveWindowPicture(dir, installer.id, dir / "hover.png", crop) &&
                   ReadText(dir / "hover.png") != ReadText(dir / "plain.png");
        },
        std::chrono::seconds(20)))
        << "no hover state";

    // And a click lands.
    EXPECT_TRUE(ClickUntil(
        dir, installer.id, kInstallX, kInstallY, [&] { return installer.InstallClickTaken(); },
        std::chrono::seconds(30)))
        << installer.Log();
}

TEST(DesktopWindow, KeyboardAloneInstallsAndFinishes) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display (the test runs under xvfb-run)";
    const fs::path dir = testsupport::MakeTempDir("keyboard");
    Installer installer(dir);
    ASSERT_FALSE(installer.id.empty()) << installer.Log();
    // Keys go to the window under the pointer (no window manager here); the pointer rests on
    // the background, away from every control, and is never pressed.
    Xdotool(dir, {"mousemove", "--window", installer.id, "20", "200"});
    ASSERT_TRUE(WaitUntil(
        [&] {
            Xdotool(dir, {"key", "Return"});
            return WaitUntil([&] { return installer.Logged("DL_CODE_START"); }, std::chrono::seconds(2));
        },
        std::chrono::seconds(60)))
        << installer.Log();
    ASSERT_TRUE(WaitUntil([&] { return !UserRegistryValue(installer.user, L"UnInstallEp").empty(); },
                          std::chrono::seconds(120)))
        << installer.Log();
    // The finished page: Return takes its button, which ends the installer.
    int code = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            Xdotool(dir, {"key", "Return"});
            return installer.window->Wait(std::chrono::seconds(2), code);
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(0, code) << installer.Log();
    // The stand-in product it opened runs for a moment; a later test must not find it running.
    const fs::path folder(UserRegistryValue(installer.user, L"InstallPath"));
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(folder / "Scrivex.exe") || !ProgramRunningFrom(folder); },
                          std::chrono::seconds(30)));
}

TEST(DesktopWindow, DoubleScaleGivesTwiceTheDevicePixels) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display (the test runs under xvfb-run)";
    const fs::path dir = testsupport::MakeTempDir("scaled");
    Installer installer(dir, {{"GDK_SCALE", "2"}});
    ASSERT_FALSE(installer.id.empty()) << installer.Log();
    const std::string geometry = Xdotool(dir, {"getwindowgeometry", installer.id});
    EXPECT_NE(geometry.find("Geometry: 1200x800"), std::string::npos) << geometry;
    // Clicks are taken at the same scale: the one-click button at twice its coordinates.
    EXPECT_TRUE(ClickUntil(
        dir, installer.id, 2 * kInstallX, 2 * kInstallY, [&] { return installer.InstallClickTaken(); },
        std::chrono::seconds(30)))
        << installer.Log();
    SaveWindowPicture(dir, installer.id, dir / "scaled.png");
}

}  // namespace
}  // namespace e2e
