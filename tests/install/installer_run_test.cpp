// CInstaller against real child processes: the demo package and scripted packages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "config/installer_config.h"
#include "install/installer.h"
#include "tests/install/event_log.h"
#include "tests/install/package_fixture.h"
#include "tests/support/config_guard.h"
#include "tests/support/temp_home.h"
#include "tests/utils/capture_stderr.h"

namespace fs = std::filesystem;
using fixture::Wide;

namespace {

class InstallerRun : public testing::Test {
protected:
    void SetUp() override {
        work_ = testsupport::MakeTempDir("run");
        folder_ = work_ / "my apps" / "Scrivex";
    }

    // Runs the package to its end (the runner's destruction waits for the run) and returns
    // the events in order. `whileRunning` is called once the run has started.
    std::vector<Event> Run(const std::wstring& packageCommand, const std::wstring& instCmd = L"",
                           const std::function<void(EventLog&)>& whileRunning = {}) {
        Config().InstCmd = instCmd;
        EventLog log;
        {
            CInstaller installer(log.Callback(), packageCommand,
                                 {.installFolder = Wide(folder_), .quickLaunch = false});
            installer.Start();
            if (whileRunning) whileRunning(log);
        }
        return log.Events();
    }
    std::vector<Event> RunDemo(const std::wstring& instCmd = L"") {
        const fs::path package = fixture::PlacePackage(work_);
        return Run(L"\"" + Wide(package) + L"\"", instCmd);
    }
    std::vector<Event> RunScript(const std::string& body) {
        return Run(L"\"" + Wide(fixture::ScriptPackage(work_, body)) + L"\"");
    }
    // A script package that prints `first`, waits until the runner has reported `seen` (so
    // `first` has been read), then prints `second`: the two arrive in reads of their own.
    std::vector<Event> RunScriptInTwoReads(const std::string& first, int32_t seen,
                                           const std::string& second) {
        const fs::path go = work_ / "go";
        // The wait for "go" is bounded too (60 s), so a failed test never leaves it behind.
        const std::string waitForGo =
            "i=0; while [ ! -e '" + go.string() + "' ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done";
        const std::string body = Data("a", first) + "\n" + waitForGo + "\n" + Data("b", second);
        return Run(L"\"" + Wide(fixture::ScriptPackage(work_, body)) + L"\"", L"", [&](EventLog& log) {
            EXPECT_TRUE(log.WaitFor(seen)) << "the first output was not reported";
            testsupport::WriteFile(go, "");
        });
    }
    // A data file the script prints with one write (cat), so the runner's reads see it whole.
    std::string Data(const std::string& name, const std::string& bytes) {
        testsupport::WriteFile(work_ / name, bytes);
        return "cat '" + (work_ / name).string() + "'";
    }

    static std::size_t Count(const std::vector<Event>& events, int32_t code) {
        return std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.code == code; });
    }

    testsupport::ConfigGuard config_;
    fs::path work_, folder_;
};

TEST_F(InstallerRun, DemoPackageInstallsAndReportsEveryStep) {
    const std::vector<Event> events = RunDemo();
    const std::wstring folder = Wide(folder_);
    std::vector<Event> expected = {{2001, 0, L""}, {2002, 0, L""}};
    for (int step = 1; step <= 5; ++step)
        expected.push_back({2002, std::stod(std::to_string(step / 6.0)), L""});
    expected.insert(expected.end(), {{3000, 0, folder},
                                     {3001, 0, folder + L"/Scrivex.exe"},
                                     {3002, 0, folder + L"/uninst.ep"},
                                     {3003, 0, folder + L"/uninst.ep"},
                                     {3005, 2, L""},
                                     {2002, 1, L""},
                                     {2003, 0, L""}});
    EXPECT_EQ(events, expected);

    EXPECT_TRUE(fs::is_regular_file(folder_ / "Scrivex.exe"));
    EXPECT_EQ(fs::status(folder_ / "uninst.ep").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_NE(testsupport::ReadFile(folder_ / "set.ini").find("IsOverride=true"), std::string::npos);
    // What the package received, split by the Windows rules: the folder whole in -instdir,
    // and /D= last.
    const std::string received = testsupport::ReadFile(folder_ / "package-args.txt");
    EXPECT_NE(received.find("/S\n-console=show\n-version=1.0.0\n-adminact=true\n-authorizationact=true\n"
                            "-dsc=true\n-ssc=false\n-instdir=" +
                            folder_.string() + "\n/D=" + folder_.string() + "\n"),
              std::string::npos)
        << received;
}

// How a run ends: "State=" and "Error=" decide when the package writes them; otherwise its
// exit does, and only exit status 0 is a success.
TEST_F(InstallerRun, EndingsOfThePackage) {
    struct Case {
        const char* what;
        std::wstring instCmd;  // switches of the demo package
        std::string script;    // or a script package
        Event last;
        bool success;
    };
    const std::vector<Case> cases = {
        {"exit 0 without State=", L"-demo-nostate", "", {2003, 1, L""}, true},
        {"exit 37 without State=",
         L"-demo-nostate -demo-exit=37",
         "",
         {2004, 3, L"package exited with status 37"},
         false},
        {"abort", L"-demo-crash", "", {2004, 3, L"package killed by signal 6 (SIGABRT)"}, false},
        {"killed",
         L"",
         "echo Progress=0.5\nkill -KILL $$",
         {2004, 3, L"package killed by signal 9 (SIGKILL)"},
         false},
        {"State=Success then exit 5", L"-demo-exit=5", "", {2003, 0, L""}, true},
        {"State=Fail", L"-demo-fail=0.8", "", {2004, 0, L"安装包安装失败"}, false},
        {"Error=", L"-demo-error=磁盘空间不足", "", {2004, 1000, L"磁盘空间不足"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Event> events = c.script.empty() ? RunDemo(c.instCmd) : RunScript(c.script);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), c.last);
        EXPECT_EQ(Count(events, 2003), c.success ? 1u : 0u);
        EXPECT_EQ(Count(events, 2004), c.success ? 0u : 1u);
    }
}

TEST_F(InstallerRun, FailAtEightyPercentReportsTheProgressFirst) {
    const std::vector<Event> events = RunDemo(L"-demo-fail=0.8");
    double highest = 0;
    for (const Event& e : events)
        if (e.code == 2002) highest = std::max(highest, e.value);
    EXPECT_GE(highest, 0.8);
    EXPECT_LT(highest, 1.0);
}

TEST_F(InstallerRun, MessagesInEitherEncodingArriveIntact) {
    for (const std::wstring encode : {L"", L" -demo-encode=936"}) {
        const std::vector<Event> events = RunDemo(L"-demo-message=请先关闭浏览器" + encode);
        EXPECT_EQ(Count(events, 3009), 1u);
        for (const Event& e : events) {
            if (e.code == 3009) {
                EXPECT_EQ(e.text, L"请先关闭浏览器");
            }
        }
        EXPECT_EQ(events.back(), (Event{2003, 0, L""}));
    }
}

TEST_F(InstallerRun, ChattyOrGarbledPackagesStillSucceed) {
    for (const std::wstring option : {L"-demo-stderr=3000000", L"-demo-garbage"}) {
        const std::vector<Event> events = RunDemo(option);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), (Event{2003, 0, L""}));
        for (const Event& e : events) EXPECT_LE(e.text.size(), 771u);
    }
}

TEST_F(InstallerRun, PackageThatLingersAfterSuccessIsWaitedFor) {
    const std::vector<Event> events = RunDemo(L"-demo-hang=700");
    EXPECT_EQ(events.back(), (Event{2003, 0, L""}));
    EXPECT_EQ(Count(events, 2003), 1u);
    // The run ended only after the package had: it wrote this file on its way out.
    EXPECT_TRUE(fs::exists(folder_ / "package-ended"));
}

TEST_F(InstallerRun, PackageThatCannotStartFailsAndTheLogSaysWhy) {
    const std::vector<Event> notStarted = {{2001, 0, L""}, {2002, 0, L""}, {2004, 2, L""}};
    // Made executable by the runner, but no program: no "#!" line, no known format.
    testsupport::WriteFile(work_ / "not-a-program.exe", "echo hi\n");
    const struct {
        std::wstring command;
        std::vector<Event> events;
        std::string reason;
    } cases[] = {
        {L"\"" + Wide(work_ / "no-such-package.exe") + L"\"", notStarted, "No such file or directory"},
        {L"\"" + Wide(work_ / "not-a-program.exe") + L"\"", notStarted, "Exec format error"},
        {L"", {{2001, 0, L""}, {2004, 1, L""}, {2002, 0, L""}, {2004, 2, L""}}, "Invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        CaptureStderr capture;
        EXPECT_EQ(Run(c.command), c.events);
        const std::string log = capture.Text();
        EXPECT_NE(log.find("(CInstaller::Run)"), std::string::npos) << log;
        EXPECT_NE(log.find("package could not be started: " + c.reason + ": "), std::string::npos) << log;
    }
}

TEST_F(InstallerRun, LineSplitAcrossReadsIsJoined) {
    // 1019 bytes of filler line, then "Progress=0.25" cut after its 5th byte by the 1024-byte
    // read: its two parts are one line again.
    const std::string first = std::string(1018, 'x') + "\nProgress=0.25\n";
    const std::vector<Event> events = RunScript(Data("a", first) + "\n" + Data("b", "Progress=0.5\n"));
    EXPECT_EQ(events,
              (std::vector<Event>{
                  {2001, 0, L""}, {2002, 0, L""}, {2002, 0.25, L""}, {2002, 0.5, L""}, {2003, 1, L""}}));
}

TEST_F(InstallerRun, EncodeAppliesFromTheNextLine) {
    // "你" in code page 936 is C4 E3: the line after Encode=936 is decoded with it, in the same
    // read or in a later one.
    const std::vector<Event> events =
        RunScriptInTwoReads("Encode=936\nMessage=\xc4\xe3\n", IST_CODE_MESSAGE, "Message=\xc4\xe3\n");
    ASSERT_EQ(Count(events, 3009), 2u);
    for (const Event& e : events) {
        if (e.code == 3009) {
            EXPECT_EQ(e.text, L"你");
        }
    }
}

TEST_F(InstallerRun, FailWrittenJustBeforeExitIsNotLost) {
    // Several reads' worth of output and the failure last, all written as the package exits.
    std::string burst;
    while (burst.size() < 4000) burst += "Progress=0.1\n";
    burst += "State=Fail\n";
    const std::vector<Event> events = RunScript(Data("a", burst));
    EXPECT_EQ(events.back(), (Event{2004, 0, L"安装包安装失败"}));
    EXPECT_EQ(Count(events, 2003), 0u);
}

TEST_F(InstallerRun, InvalidCodePageDoesNotHideAFailure) {
    // The message only shows that the first read has been handled.
    const std::vector<Event> events =
        RunScriptInTwoReads("Encode=12345\nMessage=first read\n", IST_CODE_MESSAGE, "Error=bad disk\n");
    EXPECT_EQ(events.back(), (Event{2004, 1000, L"bad disk"}));
    EXPECT_EQ(Count(events, 2003), 0u);
}

}  // namespace
