// Both runners against scripted children that go on writing after the line that settles the
// outcome, or leave a program behind that holds their output open: every run ends, the outcome
// is the one the deciding line gave, and nothing written after it turns into an event.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "install/installer.h"
#include "install/uninstaller.h"
#include "tests/install/event_log.h"
#include "tests/install/package_fixture.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;
using fixture::Wide;

namespace {

std::string Repeat(const std::string& piece, std::size_t atLeast) {
    std::string out;
    while (out.size() < atLeast) out += piece;
    return out;
}

// Every protocol line that would change the outcome, repeated past the pipe's capacity.
const std::string kLateLines = Repeat("Progress=0.99\nState=Success\nState=Fail\nError=late\n", 300 * 1024);

struct Case {
    const char* name;
    std::string deciding;            // written first; the script then waits until the runner has seen it
    std::string rest;                // written after that
    std::string leftBehind;          // shell started in the background as the script ends
    std::vector<Event> package;      // the installer's events after (2001, 0) and (2002, 0)
    std::vector<Event> uninstaller;  // the uninstall runner's events after (5002, 0)
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class OutputDrain : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { work_ = testsupport::MakeTempDir("drain"); }

    // The script: its pid and those of what it leaves behind go to "pids", so the safety net
    // (and the clean-up) can end them.
    fs::path WriteScript(const Case& c, const char* name) {
        testsupport::WriteFile(work_ / "deciding", c.deciding);
        testsupport::WriteFile(work_ / "rest", c.rest);
        const fs::path script = work_ / name;
        const std::string w = work_.string();
        std::string body = "#!/bin/sh\necho $$ >> '" + w + "/pids'\ncat '" + w + "/deciding'\n";
        body += "while [ ! -e '" + w + "/go' ]; do sleep 0.02; done\n";
        body += "cat '" + w + "/rest'\n";
        if (!c.leftBehind.empty()) body += c.leftBehind + " &\necho $! >> '" + w + "/pids'\n";
        testsupport::WriteFile(script, body);
        fs::permissions(script, fs::perms(0755));
        return script;
    }

    // Runs start(callback) to its end. "go" appears once the first event from the child's
    // output has arrived. A run still going after a minute is a hang: it fails the case and the
    // script's processes are killed so the test can go on.
    std::vector<Event> Run(const std::function<void(InstallEventCallback)>& start) {
        EventLog log;
        const fs::path go = work_ / "go";
        log.SetObserver([go](const Event& e) {
            const bool fromOutput = e.code != 2001 && !((e.code == 2002 || e.code == 5002) && e.value == 0);
            if (fromOutput && !fs::exists(go)) testsupport::WriteFile(go, "");
        });
        auto run = std::async(std::launch::async, [&] { start(log.Callback()); });
        if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the run did not end";
            KillScriptProcesses();
        }
        run.get();
        return log.Events();
    }

    void KillScriptProcesses() {
        std::ifstream pids(work_ / "pids");
        for (pid_t pid; pids >> pid;)
            if (pid > 1) kill(pid, SIGKILL);
    }

    void TearDown() override { KillScriptProcesses(); }

    fs::path work_;
};

TEST_P(OutputDrain, PackageRunEndsWithTheDecidingOutcome) {
    const Case& c = GetParam();
    const fs::path script = WriteScript(c, "__Package_Scrivex.exe");
    const std::vector<Event> events = Run([&](InstallEventCallback callback) {
        const InstallChoices choices{
            .desktopShortcut = false, .quickLaunch = false, .consoleUserAdmin = false};
        CInstaller installer(std::move(callback), L"\"" + Wide(script) + L"\"", choices);
        installer.Start();
    });
    std::vector<Event> expected = {{2001, 0, L""}, {2002, 0, L""}};
    expected.insert(expected.end(), c.package.begin(), c.package.end());
    EXPECT_EQ(events, expected);
}

TEST_P(OutputDrain, UninstallRunEndsWithTheDecidingOutcome) {
    const Case& c = GetParam();
    const fs::path script = WriteScript(c, "Scrivex_un_asa.exe");
    const std::vector<Event> events = Run([&](InstallEventCallback callback) {
        UnInstaller uninstaller(std::move(callback), Wide(script), Wide(work_ / "old"));
        uninstaller.Start();
    });
    std::vector<Event> expected = {{5002, 0, L""}};
    expected.insert(expected.end(), c.uninstaller.begin(), c.uninstaller.end());
    EXPECT_EQ(events, expected);
}

const std::wstring kCutError(771, L'e');

INSTANTIATE_TEST_SUITE_P(
    Children, OutputDrain,
    testing::Values(
        Case{"SuccessThen300KB", "State=Success\n", kLateLines, "", {{2003, 0, L""}}, {{5003, 0, L""}}},
        Case{"FailThen300KB",
             "State=Fail\n",
             kLateLines,
             "",
             {{2004, 0, L"安装包安装失败"}},
             {{5005, 0, L"安装包卸载失败"}}},
        Case{"OneMegabyteErrorText",
             "Error=" + std::string(1024 * 1024, 'e') + "\n",
             "State=Success\n",
             "",
             {{2004, 1000, kCutError}},
             {{5005, 0, kCutError}}},
        // A program started by the child keeps the output open: the exit still ends the run.
        Case{"ExitLeavingASilentProgram",
             "Progress=0.5\n",
             "",
             "sleep 600",
             {{2002, 0.5, L""}, {2003, 1, L""}},
             {{5002, 0.5, L""}, {5003, 1, L""}}},
        Case{"SuccessThenExitLeavingAWriter",
             "State=Success\n",
             "",
             "yes State=Fail",
             {{2003, 0, L""}},
             {{5003, 0, L""}}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
