// --help, -h and --version of the real executable: the answer on standard output and exit code
// 0, with nothing of the start-up run (no window, no single-instance lock, no analytics).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/instance_channel.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/other_user.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "utils/single_instance.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int exitCode;
    std::string out;
};

// Runs the installer as the private user, with no display to open a window on.
Outcome RunInstaller(const e2e::UserEnvironment& user, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {(e2e::BinFolder() / "scrivex-installer").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto env = user.Variables();
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    const fs::path out = user.root / "stdout.txt";
    const int code = e2e::RunToEnd(argv, env, out, std::chrono::seconds(60));
    return {code, testsupport::ReadFile(out)};
}

bool IsEmptyFolder(const fs::path& folder) {
    return fs::is_directory(folder) && fs::is_empty(folder);
}

TEST(Usage, HelpAndVersionAnswerWithoutStartingAnything) {
    const std::string usageStart = "Usage: scrivex-installer";
    const std::string version = "scrivex-installer " SCRIVEX_VERSION "\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;  // the whole output for --version, the start of it for the usage
    };
    const std::vector<Case> cases = {
        {{"--help"}, usageStart},
        {{"-h"}, usageStart},
        {{"--version"}, version},
        {{"-silent=true", "--version", "--help"}, version},  // the first one asked for counts
        {{"-downloadurl=http://127.0.0.1:9/x", "-h"}, usageStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const e2e::UserEnvironment user(testsupport::MakeTempDir("usage"));
        const Outcome outcome = RunInstaller(user, c.arguments);
        EXPECT_EQ(outcome.exitCode, 0);
        if (c.expected == version)
            EXPECT_EQ(outcome.out, version);
        else
            EXPECT_EQ(outcome.out.rfind(c.expected, 0), 0u) << outcome.out;
        // No lock file, no analytics data, no records: nothing was started.
        EXPECT_TRUE(IsEmptyFolder(user.root / "run"));
        EXPECT_TRUE(IsEmptyFolder(user.root / "localappdata"));
        EXPECT_TRUE(IsEmptyFolder(user.root / "home/.config"));
    }
}

TEST(Usage, TheTextNamesOptionsKeysAndExitCodes) {
    const e2e::UserEnvironment user(testsupport::MakeTempDir("usage-text"));
    const std::string text = RunInstaller(user, {"--help"}).out;
    for (const char* piece : {"-silent=true", "-installdir=", "-downloadurl=", "-isenableapptelemetry=",
                              "--version", "OrvaneInstallerConfig.ini", "IsEnableAppTelemetry",
                              "AnalyticsUrl", "\n  0 ", "\n  4 ", "\n  255 "}) {
        EXPECT_NE(text.find(piece), std::string::npos) << piece;
    }
}

TEST(Usage, OtherUnknownArgumentsAreStillIgnored) {
    // With another installer holding the lock, an ordinary run leaves at once with -1: these
    // arguments neither answer nor stop the run. The holder here has another XDG_RUNTIME_DIR
    // and HOME than the runs: the lock is the user's all the same.
    const e2e::UserEnvironment user(testsupport::MakeTempDir("usage-ignored"));
    Utils::SingleInstance other(kInstanceBaseName);
    other.Acquire();
    ASSERT_TRUE(other.IsHeld());
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--HELP"}, {"-help"}, {"-version"}, {"-instcmd=--help"}, {"help"}}) {
        const Outcome outcome = RunInstaller(user, arguments);
        EXPECT_EQ(outcome.exitCode, kExitAnotherInstance) << arguments[0];
        EXPECT_EQ(outcome.out, "") << arguments[0];
    }
    // The same lock answers --help all the same.
    EXPECT_EQ(RunInstaller(user, {"--help"}).exitCode, 0);
}

TEST(Usage, ALockThatCannotBeTakenIsNotAnotherInstaller) {
    if (!testsupport::PrivateRuntimeFolder()) GTEST_SKIP() << "needs root for a private /run/user";
    testsupport::OtherUser stranger;
    if (!stranger.Exists()) GTEST_SKIP() << stranger.Why();
    // Another user's folder where the lock goes: the run stops with 4 and says why.
    const fs::path folder = platform::InstanceLockFolder();
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), stranger.Uid(), stranger.Gid()), 0);
    const e2e::UserEnvironment user(testsupport::MakeTempDir("usage-nolock"));
    auto env = user.Variables();
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    int exitCode = -1;
    {
        e2e::Child run({(e2e::BinFolder() / "scrivex-installer").string(), "-silent=true"}, env,
                       user.root / "stdout.txt", user.root / "stderr.txt");
        ASSERT_TRUE(run.Wait(std::chrono::seconds(60), exitCode));
    }
    fs::remove_all(folder);
    EXPECT_EQ(exitCode, kExitRefused);
    EXPECT_NE(testsupport::ReadFile(user.root / "stderr.txt")
                  .find("the single-instance lock cannot be taken: " + folder.string()),
              std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(user.root / "stdout.txt"), "");
}

}  // namespace
