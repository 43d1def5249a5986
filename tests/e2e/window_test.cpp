// The real installer window under Xvfb against demo-server and demo-package: the one-click
// installation clicked through with xdotool, from the first page to the finish button.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <regex>

#include "platform/instance_channel.h"
#include "platform/profile.h"
#include "platform/registry_store.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace e2e {
namespace {

TEST(InstallerWindow, OneClickInstallationToTheFinishButton) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display (the test runs under xvfb-run)";
    const fs::path dir = testsupport::MakeTempDir("window");
    UserEnvironment user(dir / "user");
    DemoServer server(dir / "server");
    ASSERT_TRUE(server.Started()) << ReadText(dir / "server/demo-server.log");
    const fs::path installer =
        PrepareInstaller(dir / "installer", "[Install]\nDownloadUrl=" + server.Url() +
                                                "/software/430\nAnalyticsUrl=" + server.Url() +
                                                "/sa?project=pc\nIsCheckNet=false\n");

    Child window({installer.string()}, user.Variables(), dir / "installer.out", dir / "installer.err");
    std::string id;
    ASSERT_TRUE(WaitUntil([&] { return !(id = FindWindow(dir, "Scrivex")).empty() || !window.Running(); },
                          std::chrono::seconds(30)))
        << ReadText(dir / "installer.err");
    ASSERT_FALSE(id.empty()) << ReadText(dir / "installer.err");

    // A second installer leaves at once with -1 and shows nothing; the first is unaffected.
    EXPECT_EQ(-1,
              RunToEnd({installer.string()}, user.Variables(), dir / "second.out", std::chrono::seconds(30)));
    EXPECT_TRUE(window.Running());

    // Message 1224 from outside the installer: the downloader start is reported at once, and
    // not again when the download begins.
    ASSERT_TRUE(platform::SendInstanceMessage("D1A547DB89C0BC61_Installer_Scrivex", 1224));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return ReadText(dir / "installer.err").find("downloader start reported") != std::string::npos;
        },
        std::chrono::seconds(20)));

    // Page 0: the one-click button (200 x 46, centred, 217 pixels from the top).
    ASSERT_TRUE(ClickUntil(dir, id, 300, 240, [&] {
        return ReadText(dir / "installer.err").find("DL_CODE_START") != std::string::npos;
    })) << ReadText(dir / "installer.err");
    // The finished page writes the two registry records, the second one last.
    std::wstring installPath;
    ASSERT_TRUE(WaitUntil([&] { return !UserRegistryValue(user, L"UnInstallEp").empty(); },
                          std::chrono::seconds(120)))
        << ReadText(dir / "installer.err");
    installPath = UserRegistryValue(user, L"InstallPath");
    const fs::path folder(installPath);
    EXPECT_TRUE(fs::exists(folder / "Scrivex.exe"));
    EXPECT_FALSE(fs::exists(folder.parent_path() / ".Scrivex.download" / "__Package_Scrivex.exe"));
    EXPECT_EQ((folder / "uninst.ep").wstring(), UserRegistryValue(user, L"UnInstallEp"));
    const std::wstring setIni = (folder / "set.ini").wstring();
    EXPECT_EQ(L"scrivex-installer", platform::GetProfileString(L"Install", L"APPStore", L"", setIni));
    EXPECT_EQ(L"Scrivex", platform::GetProfileString(L"Install", L"AppName", L"", setIni));
    EXPECT_TRUE(std::regex_match(platform::GetProfileString(L"Install", L"DeviceID", L"", setIni),
                                 std::wregex(L"[0-9A-Fa-f]{32}")));
    EXPECT_FALSE(platform::GetProfileString(L"Install", L"OVTelemetryIni", L"", setIni).empty());

    // Page 3: the finish button (200 x 46, 294 pixels from the top) opens the product (the
    // package asks for that with its start-up style) and closes the window.
    int code = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            ClickAt(dir, id, 300, 317);
            return window.Wait(std::chrono::seconds(2), code);
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(0, code) << ReadText(dir / "installer.err");
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(folder / "product-runs.log"); }, std::chrono::seconds(10)));
    // The stand-in product runs for a moment; a later test must not find it running.
    EXPECT_TRUE(WaitUntil([&] { return !ProgramRunningFrom(folder); }, std::chrono::seconds(30)));

    // The funnel, sent in one go when the installer ended, in the order it happened.
    const std::string records = ReadText(server.RecordsFile());
    std::vector<std::string> order = {"下载器启动",   "立即安装", "安装中",  "开始下载大包",
                                      "大包下载完毕", "安装成功", "立即体验"};
    std::size_t last = 0;
    for (const std::string& step : order) {
        const std::size_t at = records.find(step, last);
        ASSERT_NE(std::string::npos, at) << step << "\n" << records;
        last = at;
    }
    EXPECT_EQ(std::string::npos, records.find("下载器启动", records.find("下载器启动") + 1)) << records;
}

TEST(InstallerWindow, ACrashSendsItsTwoReportsAndStillEndsAsACrash) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display (the test runs under xvfb-run)";
    const fs::path dir = testsupport::MakeTempDir("crash");
    UserEnvironment user(dir / "user");
    DemoServer server(dir / "server");
    ASSERT_TRUE(server.Started());
    const fs::path installer =
        PrepareInstaller(dir / "installer", "[Install]\nDownloadUrl=" + server.Url() +
                                                "/software/430\nAnalyticsUrl=" + server.Url() +
                                                "/sa?project=pc\nIsCheckNet=false\n");
    Child window({installer.string()}, user.Variables(), dir / "installer.out", dir / "installer.err");
    ASSERT_TRUE(WaitUntil([&] { return !FindWindow(dir, "Scrivex").empty() || !window.Running(); },
                          std::chrono::seconds(30)));
    ASSERT_TRUE(window.Running()) << ReadText(dir / "installer.err");

    kill(window.Pid(), SIGSEGV);
    int code = 0;
    ASSERT_TRUE(window.Wait(std::chrono::seconds(30), code));
    EXPECT_EQ(128 + SIGSEGV, code);
    const std::string records = ReadText(server.RecordsFile());
    const std::size_t task = records.find("崩溃退出");
    ASSERT_NE(std::string::npos, task) << records;
    EXPECT_NE(std::string::npos, records.find("\"app_crashed_reason\":\"崩溃\"", task)) << records;
}

// Counts the occurrences of a text.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(InstallerWindow, FailedDownloadIsRetriedThenPutOffAndTheWindowClosedOnRequest) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display (the test runs under xvfb-run)";
    const fs::path dir = testsupport::MakeTempDir("retry");
    UserEnvironment user(dir / "user");
    DemoServer server(dir / "server");
    ASSERT_TRUE(server.Started());
    // An address the software-information service does not know: every download fails.
    const fs::path installer =
        PrepareInstaller(dir / "installer", "[Install]\nDownloadUrl=" + server.Url() +
                                                "/no-such-software\nAnalyticsUrl=" + server.Url() +
                                                "/sa?project=pc\nIsCheckNet=false\n");
    Child window({installer.string()}, user.Variables(), dir / "installer.out", dir / "installer.err");
    std::string id;
    ASSERT_TRUE(WaitUntil([&] { return !(id = FindWindow(dir, "Scrivex")).empty() || !window.Running(); },
                          std::chrono::seconds(30)));
    ASSERT_FALSE(id.empty()) << ReadText(dir / "installer.err");

    // The dialogs are titled "消息框". The engine logs the name of every event it handles.
    std::string dialog;
    auto dialogShown = [&] { return !(dialog = FindWindow(dir, "消息框")).empty(); };
    auto noDialog = [&] { return FindWindow(dir, "消息框").empty(); };
    auto logged = [&](const std::string& what, std::size_t times) {
        return [&dir, what, times] { return Count(ReadText(dir / "installer.err"), what) >= times; };
    };

    // One-click; the download fails and NetworkTipWnd asks.
    ASSERT_TRUE(ClickUntil(dir, id, 300, 240, dialogShown)) << ReadText(dir / "installer.err");
    // "重新安装": a second download starts, fails too, and the question comes back.
    ASSERT_TRUE(ClickUntil(dir, dialog, 296, 145, logged("DL_CODE_START", 2)))
        << ReadText(dir / "installer.err");
    ASSERT_TRUE(WaitUntil(logged("DL_CODE_FAIL", 2), std::chrono::seconds(120)));
    ASSERT_TRUE(WaitUntil(dialogShown, std::chrono::seconds(30)));
    // "稍后再试": no previous installation, so the window stays.
    ASSERT_TRUE(ClickUntil(dir, dialog, 196, 145, noDialog));
    EXPECT_TRUE(window.Running());

    // The close button asks first; "是" closes the window.
    ASSERT_TRUE(ClickUntil(dir, id, 573, 24, dialogShown));
    int code = -1;
    ASSERT_TRUE(
        ClickUntil(dir, dialog, 208, 145, [&] { return window.Wait(std::chrono::milliseconds(100), code); }));
    EXPECT_EQ(0, code);
    EXPECT_EQ(2u, Count(ReadText(dir / "installer.err"), "DL_CODE_START"));

    EXPECT_EQ(L"", UserRegistryValue(user, L"InstallPath"));
    // One five-item failure report per failed download.
    const std::string records = ReadText(server.RecordsFile());
    EXPECT_EQ(2u, Count(records, "缓存磁盘容量")) << records;
    EXPECT_EQ(1u, Count(records, "立即安装")) << records;
}

}  // namespace
}  // namespace e2e
