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
#include "tests/support/temp_home.h"

namespace e2e {
namespace {

std::wstring RegistryValue(const UserEnvironment& user, const std::wstring& name) {
    const char* saved = getenv("XDG_CONFIG_HOME");
    const std::string previous = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", (user.root / "home/.config").c_str(), 1);
    uint32_t type = 0;
    std::wstring data;
    if (!platform::RegistryReadValue(L"Software\\OrvaneSoft\\Scrivex", name, type, data)) data.clear();
    setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    return data;
}

// xdotool with the arguments; its standard output.
std::string Xdotool(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path out = dir / "xdotool.out";
    RunToEnd(argv, {}, out, std::chrono::seconds(20));
    return ReadText(out);
}

std::string FindWindow(const fs::path& dir, const std::string& title) {
    std::string id = Xdotool(dir, {"search", "--onlyvisible", "--name", "^" + title + "$"});
    const auto end = id.find('\n');
    return end == std::string::npos ? id : id.substr(0, end);
}

void ClickAt(const fs::path& dir, const std::string& window, int x, int y) {
    Xdotool(dir, {"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    Xdotool(dir, {"click", "1"});
}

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
    ClickAt(dir, id, 300, 240);
    // The finished page writes the two registry records, the second one last.
    std::wstring installPath;
    ASSERT_TRUE(
        WaitUntil([&] { return !RegistryValue(user, L"UnInstallEp").empty(); }, std::chrono::seconds(120)))
        << ReadText(dir / "installer.err");
    installPath = RegistryValue(user, L"InstallPath");
    const fs::path folder(installPath);
    EXPECT_TRUE(fs::exists(folder / "Scrivex.exe"));
    EXPECT_FALSE(fs::exists(folder / "__Package_Scrivex.exe"));
    EXPECT_EQ((folder / "uninst.ep").wstring(), RegistryValue(user, L"UnInstallEp"));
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

}  // namespace
}  // namespace e2e
