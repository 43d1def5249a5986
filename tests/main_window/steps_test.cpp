// The progress arithmetic and texts, and the settings file, shared by the window and the
// unattended mode.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <regex>

#include "app/config/installer_config.h"
#include "platform/profile.h"
#include "tests/support/temp_home.h"
#include "ui/main_wnd_steps.h"

namespace {

TEST(ProgressArithmetic, DownloadFillsItsShareOfTheBar) {
    struct Case {
        double fraction, scale;
        int percent;
    } cases[] = {
        {0.0, 0.7, 0}, {0.4, 0.7, 28}, {0.999, 0.7, 69}, {1.0, 0.7, 70}, {0.5, 1.0, 50}, {0.5, 0.0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.percent, DownloadPercent(c.fraction, c.scale)) << c.fraction;
    // A scale given as nonsense on the command line (not a number) shows 0, not garbage.
    EXPECT_EQ(0, DownloadPercent(0.5, std::nan("")));
}

TEST(ProgressArithmetic, InstallFractionCreepsAndNeverFallsBack) {
    // Lines that report nothing (0) creep by 0.15 up to 0.95.
    double fraction = 0.0;
    const double expected[] = {0.15, 0.30, 0.45, 0.60, 0.75, 0.90, 0.95, 0.95};
    for (double e : expected) {
        fraction = AdvanceInstallFraction(fraction, 0.0);
        EXPECT_NEAR(e, fraction, 1e-9);
    }
    // The package's own fraction wins when it is ahead.
    EXPECT_DOUBLE_EQ(0.99, AdvanceInstallFraction(0.95, 0.99));
    EXPECT_NEAR(0.5, AdvanceInstallFraction(0.2, 0.5), 1e-9);
    EXPECT_NEAR(0.35, AdvanceInstallFraction(0.2, 0.3), 1e-9);

    // The first install line shows 74 percent with the default scale; the end shows 100.
    EXPECT_EQ(74, InstallPercent(AdvanceInstallFraction(0.0, 0.0), 0.7));
    EXPECT_EQ(100, InstallPercent(1.0, 0.7));
    // A second attempt keeps the fraction of the first: its first line shows more than 74.
    EXPECT_GT(InstallPercent(AdvanceInstallFraction(0.45, 0.0), 0.7), 74);
}

TEST(ProgressText, FormatsAndTheSixtySecondText) {
    EXPECT_EQ(L"正在安装中:28%，请稍候...", ProgressText(L"", 28, 0.0));
    EXPECT_EQ(L"正在安装中:28%，请稍候...", ProgressText(L"", 28, 60.0));
    EXPECT_EQ(L"正在安装中:28%，请耐心等待...", ProgressText(L"", 28, 60.5));
    // The label's own format: one "%d", "%%" is a percent sign, anything else stays as written
    // (a "%s" in a skin can never read an argument that is not there).
    EXPECT_EQ(L"done 5% of %s, %d", ProgressText(L"done %d%% of %s, %d", 5, 100.0));
    EXPECT_EQ(L"%s and %n: 7", ProgressText(L"%s and %n: %d", 7, 0.0));
    EXPECT_EQ(L"trailing %", ProgressText(L"trailing %", 7, 0.0));
    // At most 249 characters.
    EXPECT_EQ(249u, ProgressText(std::wstring(400, L'x') + L"%d", 1, 0.0).size());
}

TEST(InstallSettings, WritesTheInstallSectionAndTheAnalyticsFile) {
    const auto folder = testsupport::MakeTempDir("settings");
    const std::wstring setIni = (folder / "set.ini").wstring();
    testsupport::WriteFile(folder / "set.ini", "[Uninstall]\nIsOverride=false\n");
    ASSERT_TRUE(WriteInstallSettings(folder.wstring()));

    EXPECT_EQ(Config().ExeName, platform::GetProfileString(L"Install", L"APPStore", L"", setIni));
    EXPECT_EQ(L"Scrivex", platform::GetProfileString(L"Install", L"AppName", L"", setIni));
    const std::wstring device = platform::GetProfileString(L"Install", L"DeviceID", L"", setIni);
    EXPECT_TRUE(std::regex_match(device, std::wregex(L"[0-9A-Fa-f]{32}"))) << device;
    // Other sections stay as they were.
    EXPECT_EQ(L"false", platform::GetProfileString(L"Uninstall", L"IsOverride", L"", setIni));

    const std::filesystem::path telemetry =
        std::filesystem::path(getenv("APPDATA")) / "OrvaneData" / "Scrivex" / "OVTelemetry.ini";
    EXPECT_EQ(telemetry.lexically_normal().wstring(),
              std::filesystem::path(platform::GetProfileString(L"Install", L"OVTelemetryIni", L"", setIni))
                  .lexically_normal()
                  .wstring());
    EXPECT_TRUE(std::regex_match(platform::GetProfileString(L"Init", L"UpdateTime", L"", telemetry.wstring()),
                                 std::wregex(L"\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}")));

    // Written again (after success): a new device id each time.
    ASSERT_TRUE(WriteInstallSettings(folder.wstring()));
    EXPECT_NE(device, platform::GetProfileString(L"Install", L"DeviceID", L"", setIni));
}

TEST(InstallSettings, AnUnwritableFolderIsReportedNotThrown) {
    const auto folder = testsupport::MakeTempDir("blocked");
    // A folder named set.ini where the file should go.
    std::filesystem::create_directories(folder / "set.ini");
    EXPECT_FALSE(WriteInstallSettings(folder.wstring()));
}

TEST(InstallFolderChecks, CreationAndFreeSpace) {
    const auto base = testsupport::MakeTempDir("folders");
    EXPECT_TRUE(CreateInstallFolder((base / "a" / "b" / "Scrivex").wstring()));
    EXPECT_TRUE(std::filesystem::is_directory(base / "a" / "b" / "Scrivex"));
    testsupport::WriteFile(base / "file", "x");
    EXPECT_FALSE(CreateInstallFolder((base / "file" / "Scrivex").wstring()));
    EXPECT_FALSE(CreateInstallFolder(L""));
    EXPECT_FALSE(CreateInstallFolder(base.wstring() + L"/" + std::wstring(300, L'x')));
    EXPECT_GT(FreeGiBFor(base.wstring()), 0.0);
}

TEST(NetworkVerdict, OnlyTheHighHalfCounts) {
    EXPECT_FALSE(NetworkIsBad(0));
    EXPECT_FALSE(NetworkIsBad(0xFFFF));
    EXPECT_TRUE(NetworkIsBad(0x10000));
    EXPECT_TRUE(NetworkIsBad(0x20000));
}

}  // namespace
