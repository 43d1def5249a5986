// UnInstaller against the real demo uninstaller.
#include <gtest/gtest.h>

#include <filesystem>

#include "install/uninstaller.h"
#include "platform/utf8.h"
#include "tests/install/event_log.h"
#include "tests/install/package_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "tests/utils/capture_stderr.h"

namespace fs = std::filesystem;
using fixture::Wide;

namespace {

// Fixture whose SetUp gives every test an old installation folder, holding the product file and a
// set.ini with an [Uninstall] IsOverride=true entry, plus a copy of the demo uninstaller in a
// temporary folder.
class UninstallerRun : public testing::Test {
protected:
    void SetUp() override {
        work_ = testsupport::MakeTempDir("uninstall");
        oldFolder_ = work_ / "old" / "Scrivex";
        testsupport::WriteFile(oldFolder_ / "Scrivex.exe", "product");
        testsupport::WriteFile(oldFolder_ / "set.ini", "[Uninstall]\nIsOverride=true\n");
        uninstaller_ = work_ / "tmp" / "Scrivex_un_asa.exe";
        fs::create_directories(uninstaller_.parent_path());
        fs::copy_file(fixture::DemoUninstaller(), uninstaller_);
    }

    // Runs one uninstallation and returns every event it reported. The UnInstaller lives in an
    // inner scope, so the log is read only after it is destroyed and everything it reported until
    // then is included.
    std::vector<Event> Run(const fs::path& uninstaller) {
        EventLog log;
        {
            UnInstaller run(log.Callback(), Wide(uninstaller), Wide(oldFolder_));
            run.Start();
        }
        return log.Events();
    }

    fs::path work_, oldFolder_, uninstaller_;
};

TEST_F(UninstallerRun, RemovesTheOldInstallationAndReportsSuccess) {
    const std::vector<Event> events = Run(uninstaller_);
    // At least three events means at least one event lies between the first and the last, so the
    // loop below checks something.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), (Event{5002, 0, L""}));
    EXPECT_EQ(events.back(), (Event{5003, 0, L""}));
    // Every event between the first 5002 and the final 5003 must also be a 5002.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].code, 5002);
    EXPECT_FALSE(fs::exists(oldFolder_));  // the folder arrived whole after _?=
}

TEST_F(UninstallerRun, OldFolderArrivesAsOneArgumentWhateverItHolds) {
    // Beside each old folder lies the decoy that the folder passed unquoted would name (split
    // at its blanks and joined with single ones, a quote taken as quoting): only the real one
    // is uninstalled.
    struct Case {
        const char* folder;
        const char* decoy;
    };
    const std::vector<Case> cases = {
        {"My  Apps/Scrivex", "My Apps/Scrivex"},
        {"a \t b/Scrivex", "a b/Scrivex"},
        {"q\"uote  d/Scrivex", "quote  d/Scrivex"},
    };
    // Each case uninstalls only its own old folder. The decoy's config.ini must survive, which
    // proves the folder reached the uninstaller as a single argument.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path old = work_ / "odd" / c.folder;
        const fs::path decoy = work_ / "odd" / c.decoy;
        testsupport::WriteFile(old / "config.ini", "old");
        testsupport::WriteFile(decoy / "config.ini", "someone else's");
        EventLog log;
        {
            UnInstaller run(log.Callback(), Wide(uninstaller_), Wide(old));
            run.Start();
        }
        ASSERT_FALSE(log.Events().empty());
        EXPECT_EQ(log.Events().back(), (Event{5003, 0, L""}));
        EXPECT_FALSE(fs::exists(old / "config.ini"));
        EXPECT_TRUE(fs::exists(decoy / "config.ini"));
    }
}

TEST_F(UninstallerRun, StartsWhateverTheTemporaryFolderPathHolds) {
    // The copy is started by its own path; the line split by the Windows rules would cut these
    // at the blank, the quote or the tab.
    for (const char* folder : {"my tmp", "say \"hi\" tmp", "临时 é", "tab\there", "a\\\"b"}) {
        SCOPED_TRACE(folder);
        // The product file is written again on each pass, because the previous pass removed it.
        testsupport::WriteFile(oldFolder_ / "Scrivex.exe", "product");
        const fs::path copy = work_ / folder / "Scrivex_un_asa.exe";
        fs::create_directories(copy.parent_path());
        fs::copy_file(fixture::DemoUninstaller(), copy, fs::copy_options::overwrite_existing);
        EventLog log;
        {
            // The path is converted from its UTF-8 narrow form, so names such as "临时 é" reach the
            // UnInstaller as their real wide characters.
            UnInstaller run(log.Callback(), platform::Utf8ToWide(copy.string()), Wide(oldFolder_));
            run.Start();
        }
        const std::vector<Event> events = log.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), (Event{5003, 0, L""}));
        EXPECT_FALSE(fs::exists(oldFolder_ / "Scrivex.exe"));
    }
}

// "State=" and "Error=" decide when the uninstaller writes them; otherwise its exit does, and
// only exit status 0 is a success.
TEST_F(UninstallerRun, OutcomesOfTheUninstaller) {
    struct Case {
        const char* switches;
        Event last;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"nostate", {5003, 1, L""}, true},
        {"nostate;exit=37", {5005, 3, L"uninstaller exited with status 37"}, true},
        {"exit=5", {5003, 0, L""}, true},  // State=Success, then status 5
        {"error=Scrivex 正在运行", {5005, 0, L"Scrivex 正在运行"}, false},
        {"fail", {5005, 0, L"安装包卸载失败"}, false},
        {"crash", {5005, 3, L"uninstaller killed by signal 6 (SIGABRT)"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches);
        // An earlier case may have removed the product file, so each case starts with it present
        // again.
        testsupport::WriteFile(oldFolder_ / "Scrivex.exe", "product");
        // The switches reach the demo uninstaller through this variable, which is set only for the
        // duration of this case.
        testsupport::ScopedEnv env("SCRIVEX_DEMO_UNINSTALLER", c.switches);
        const std::vector<Event> events = Run(uninstaller_);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), (Event{5002, 0, L""}));
        EXPECT_EQ(events.back(), c.last);
        std::size_t outcomes = 0;
        // Exactly one outcome event (5003 or 5005) is allowed per run, whatever the uninstaller
        // did.
        for (const Event& e : events) outcomes += e.code == 5003 || e.code == 5005;
        EXPECT_EQ(outcomes, 1u);
        EXPECT_EQ(!fs::exists(oldFolder_ / "Scrivex.exe"), c.removed);
    }
}

TEST_F(UninstallerRun, MissingOrNotExecutableUninstaller) {
    // Neither a missing file nor an empty path starts anything: the only event is 5004 with value
    // 1.
    EXPECT_EQ(Run(work_ / "tmp" / "missing.exe"), (std::vector<Event>{{5004, 1, L"可执行卸载文件不存在"}}));
    EXPECT_EQ(Run(L""), (std::vector<Event>{{5004, 1, L"可执行卸载文件不存在"}}));
    // With mode 0644 the file exists but cannot be executed, so starting it fails with "Permission
    // denied".
    fs::permissions(uninstaller_, fs::perms(0644));
    CaptureStderr capture;
    // This case differs from a missing file: a 5002 arrives first, and then 5004 with value 2 and
    // no text.
    EXPECT_EQ(Run(uninstaller_), (std::vector<Event>{{5002, 0, L""}, {5004, 2, L""}}));
    const std::string log = capture.Text();
    EXPECT_NE(log.find("(UnInstaller::Run)"), std::string::npos) << log;
    // The stderr line names the uninstaller path followed by " /S", the command line that failed
    // to start.
    EXPECT_NE(
        log.find("uninstaller could not be started: Permission denied: " + uninstaller_.string() + " /S"),
        std::string::npos)
        << log;
    // A failed start leaves the old installation untouched.
    EXPECT_TRUE(fs::exists(oldFolder_ / "Scrivex.exe"));
}

}  // namespace
