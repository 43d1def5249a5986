// The install session both faces drive: the checks before an installation, the progress
// arithmetic and texts, the settings file, and the session's share of the engine's events.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "config/installer_config.h"
#include "install/install_progress.h"
#include "install/install_session.h"
#include "platform/profile.h"
#include "platform/registry_store.h"
#include "tests/support/config_guard.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "utils/registry.h"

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

TEST(InstallSettings, ALongDataFolderIsUsedAsItIs) {
    // Over 260 characters: the analytics file goes there, not into a folder shared with others.
    const auto folder = testsupport::MakeTempDir("long-settings");
    const std::filesystem::path appData =
        testsupport::MakeTempDir("long-appdata") / std::string(120, 'a') / std::string(120, 'b');
    testsupport::ScopedEnv env("APPDATA", appData.string());
    ASSERT_TRUE(WriteInstallSettings(folder.wstring()));
    const std::filesystem::path telemetry = appData / "OrvaneData" / "Scrivex" / "OVTelemetry.ini";
    EXPECT_GT(telemetry.string().size(), 260u);
    EXPECT_EQ(telemetry.wstring(),
              platform::GetProfileString(L"Install", L"OVTelemetryIni", L"", (folder / "set.ini").wstring()));
    EXPECT_TRUE(std::filesystem::exists(telemetry));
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

TEST(InstallFolderChecks, VerdictsInTheOrderTheFacesShowThem) {
    const auto base = testsupport::MakeTempDir("verdicts");
    testsupport::WriteFile(base / "file", "x");
    double freeGiB = -1.0;
    EXPECT_EQ(InstallRefusal::kNone, CheckInstallFolder((base / "new" / "Scrivex").wstring(), &freeGiB));
    EXPECT_GE(freeGiB, kRequiredFreeGiB);
    // A folder that cannot be created is refused before its space is measured.
    freeGiB = -1.0;
    EXPECT_EQ(InstallRefusal::kInvalidFolder,
              CheckInstallFolder((base / "file" / "Scrivex").wstring(), &freeGiB));
    EXPECT_EQ(-1.0, freeGiB);
    EXPECT_EQ(InstallRefusal::kInvalidFolder, CheckInstallFolder(L""));

    // With InsNew the engine waits for the product itself: nothing running refuses.
    testsupport::ConfigGuard config;
    Config().InsNew = true;
    EXPECT_EQ(InstallRefusal::kNone, CheckNothingRunning({}));
}

// A refused folder leaves nothing the check created: a relative name is refused before anything
// is made; a folder inside one others may write to is refused before anything is created in it;
// folders created open to others (umask 0) are refused and removed again.
TEST(InstallFolderChecks, RefusalsLeaveNothingBehind) {
    namespace fs = std::filesystem;
    const auto base = testsupport::MakeTempDir("refusals");
    const fs::path cwd = fs::current_path();
    fs::create_directories(base / "cwd");
    fs::current_path(base / "cwd");
    fs::create_directories(base / "open");
    fs::permissions(base / "open", fs::perms::all);
    struct Case {
        const char* what;
        std::wstring folder;
        fs::path left;  // must not exist afterwards
        mode_t umaskValue;
    } cases[] = {
        {"relative", L"rel/Scrivex", base / "cwd" / "rel", 022},
        {"empty", L"", base / "cwd" / "Scrivex", 022},
        {"inside a folder open to others", (base / "open" / "new" / "Scrivex").wstring(),
         base / "open" / "new", 022},
        {"created open to others", (base / "mine" / "new" / "Scrivex").wstring(), base / "mine", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const mode_t previous = umask(c.umaskValue);
        EXPECT_EQ(InstallRefusal::kInvalidFolder, CheckInstallFolder(c.folder));
        umask(previous);
        EXPECT_FALSE(fs::exists(c.left));
    }
    fs::current_path(cwd);
}

// The session's share of the engine's events, with an engine that is never started.
class Session : public ::testing::Test {
protected:
    void SetUp() override {
        Config().DownloadScale = 0.7;
        std::filesystem::remove_all(platform::RegistryRoot());  // no previous installation
        folder_ = testsupport::MakeTempDir("session") / "Scrivex";
        std::filesystem::create_directories(folder_);
        session_ = std::make_unique<InstallSession>([](int32_t, double, const std::wstring&) {});
        session_->Prepare({.installFolder = folder_.wstring()});
    }
    void TearDown() override { session_.reset(); }
    std::optional<int> Event(int32_t code, double value = 0.0, const std::wstring& text = L"") {
        return session_->OnNotice(InstallNotice{code, value, text});
    }
    static std::wstring Registry(const std::wstring& name) {
        uint32_t type = 0;
        std::wstring text;
        return Utils::ReadRegString(name, type, text) ? text : L"<missing>";
    }

    testsupport::ConfigGuard config_;
    std::filesystem::path folder_;
    std::unique_ptr<InstallSession> session_;
};

TEST_F(Session, ProgressEventsMoveOneBarOtherEventsDoNot) {
    EXPECT_FALSE(session_->HasPrevious());
    EXPECT_EQ(folder_.wstring(), session_->InstallFolder());
    struct Step {
        int32_t code;
        double value;
        std::optional<int> percent;
    } steps[] = {
        {DL_CODE_START, 1.0, std::nullopt}, {DL_CODE_PROGRESS, 0.4, 28},
        {DL_CODE_PROGRESS, 1.0, 70},        {DL_CODE_SUCCESS, 1.0, std::nullopt},
        {IST_CODE_PROGRESS, 0.0, 74},       {IST_CODE_PROGRESS, 0.0, 79},
        {IST_CODE_PROGRESS, 0.9, 97},       {IST_CODE_MESSAGE, 0.0, std::nullopt},
    };
    for (const Step& s : steps) EXPECT_EQ(s.percent, Event(s.code, s.value)) << s.code;
    EXPECT_NEAR(0.9, session_->CreepingFraction(), 1e-9);
    EXPECT_GE(session_->SecondsSinceDownloadStart(), 0.0);
}

TEST_F(Session, DownloaderStartIsReportedOnceWhicheverComesFirst) {
    EXPECT_TRUE(session_->ReportDownloaderStart());
    EXPECT_FALSE(session_->ReportDownloaderStart());

    InstallSession second([](int32_t, double, const std::wstring&) {});
    second.OnNotice(InstallNotice{DL_CODE_START, 1.0, L""});
    EXPECT_FALSE(second.ReportDownloaderStart());
}

TEST_F(Session, SuccessRecordsTheFolderAndUninstallerThePackageReported) {
    // The package installs into a folder inside the chosen one and says so; the records follow.
    const auto reported = folder_ / "app";
    testsupport::WriteFile(reported / "my-uninst.ep", "u");
    EXPECT_EQ(std::nullopt, Event(IST_CODE_START));
    EXPECT_TRUE(std::filesystem::exists(folder_ / "set.ini"));  // written as the package starts
    Event(IST_CODE_INSTPATH, 0.0, reported.wstring());
    Event(IST_CODE_UNINSTEP, 0.0, (reported / "my-uninst.ep").wstring());
    EXPECT_EQ(reported.wstring(), session_->InstallFolder());
    EXPECT_EQ(L"<missing>", Registry(L"InstallPath"));

    Event(INSTALL_SUCCESS);
    EXPECT_EQ(reported.wstring(), Registry(L"InstallPath"));
    EXPECT_EQ((reported / "my-uninst.ep").wstring(), Registry(L"UnInstallEp"));
    EXPECT_EQ(L"Scrivex",
              platform::GetProfileString(L"Install", L"AppName", L"", (reported / "set.ini").wstring()));

    // The next session sees this installation as the previous one.
    InstallSession next([](int32_t, double, const std::wstring&) {});
    EXPECT_TRUE(next.HasPrevious());
    EXPECT_EQ(reported.wstring(), next.Previous().installFolder);
    EXPECT_EQ(reported.wstring(), next.DefaultFolder());
}

TEST_F(Session, InstPathOutsideTheChosenFolderLeavesTheChosenOne) {
    namespace fs = std::filesystem;
    const fs::path outside = testsupport::MakeTempDir("elsewhere");
    fs::create_directories(folder_ / "app");
    fs::create_symlink(outside, folder_ / "away");
    fs::create_symlink(folder_ / "app", outside / "back");
    struct Case {
        std::wstring reported;
        std::wstring installed;  // the folder recorded from then on
    };
    const std::wstring chosen = folder_.wstring();
    const std::vector<Case> cases = {
        {chosen, chosen},
        {chosen + L"/", chosen + L"/"},
        {chosen + L"/app", chosen + L"/app"},
        {chosen + L"/app/../app", chosen + L"/app/../app"},
        {(outside / "back").wstring(), (outside / "back").wstring()},  // a link to a folder inside
        {L"", chosen},                                                 // would be the current folder
        {L"app", chosen},                                              // relative
        {chosen + L"/missing", chosen},
        {(folder_ / "set.ini").wstring(), chosen},  // a file, not a folder
        {outside.wstring(), chosen},
        {folder_.parent_path().wstring(), chosen},  // the folder above
        {chosen + L"/..", chosen},
        {chosen + L"/away", chosen},  // a link inside that leads outside
        {chosen + L"x", chosen},      // a sibling whose name starts the same
        {L"/", chosen},
    };
    fs::create_directories(chosen + L"x");
    testsupport::WriteFile(folder_ / "set.ini", "");
    for (const Case& c : cases) {
        Event(IST_CODE_INSTPATH, 0.0, c.reported);
        EXPECT_EQ(c.installed, session_->InstallFolder()) << fs::path(c.reported);
        // The next report is judged against the chosen folder again, not the last accepted one.
        Event(IST_CODE_INSTPATH, 0.0, chosen);
    }
    // What is recorded after success is the folder that stood.
    Event(IST_CODE_INSTPATH, 0.0, outside.wstring());
    Event(INSTALL_SUCCESS);
    EXPECT_EQ(chosen, Registry(L"InstallPath"));
}

TEST_F(Session, FailuresWriteNoRecords) {
    for (int32_t code : {DL_CODE_FAIL, DL_CODE_REASON, IST_CODE_FAIL, UNIST_CODE_FAIL}) {
        EXPECT_EQ(std::nullopt, Event(code, 6.0, L"LibCurl")) << code;
    }
    EXPECT_EQ(L"<missing>", Registry(L"InstallPath"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "set.ini"));
}

}  // namespace
