// System queries: language ids, disk space of folders yet to be created, the process list,
// thread names, debug output, paths from the environment.
#include "platform/system_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace {

using testsupport::ScopedEnv;

// LC_ALL wins over LC_MESSAGES, which wins over LANG. An empty LC_ALL counts as unset, so the last
// case falls through to LC_MESSAGES. Charset and "@" suffixes are ignored, and "C", unknown or
// unset locales all give 1033.
TEST(SystemInfoTest, LanguageIdFromTheLocaleVariables) {
    struct Case {
        const char *lcAll, *lcMessages, *lang;
        uint16_t id;
    } cases[] = {
        {nullptr, nullptr, "zh_CN.UTF-8", 2052}, {nullptr, nullptr, "zh_TW.UTF-8", 1028},
        {nullptr, nullptr, "zh_HK", 3076},       {nullptr, nullptr, "en_US.UTF-8", 1033},
        {nullptr, nullptr, "en_GB.UTF-8", 2057}, {nullptr, nullptr, "ja_JP.eucJP", 1041},
        {nullptr, nullptr, "de_AT@euro", 1031},  {nullptr, nullptr, "C", 1033},
        {nullptr, nullptr, "xx_YY", 1033},       {nullptr, nullptr, nullptr, 1033},
        {"zh_CN.UTF-8", "en_US", "en_US", 2052}, {"", "ko_KR.UTF-8", "en_US", 1042},
    };
    for (const auto& c : cases) {
        // A null value unsets the variable. Each ScopedEnv restores the old value when the loop
        // iteration ends.
        ScopedEnv a("LC_ALL", c.lcAll), m("LC_MESSAGES", c.lcMessages), l("LANG", c.lang);
        EXPECT_EQ(platform::UserDefaultUiLanguageId(), c.id) << (c.lang ? c.lang : "(none)");
    }
}

TEST(SystemInfoTest, DiskSpaceOfAFolderNotYetCreated) {
    auto dir = testsupport::MakeTempDir("disk");
    platform::DiskSpace here, planned;
    long code = -1;
    ASSERT_TRUE(platform::QueryDiskSpace(dir.string(), here, code));
    EXPECT_EQ(code, 0);
    EXPECT_GT(here.totalBytes, 0u);
    EXPECT_LE(here.freeBytesAvailable, here.totalBytes);
    // The path does not exist yet, so the query must answer for the filesystem that would hold it;
    // the equal totals show it used an existing ancestor.
    ASSERT_TRUE(platform::QueryDiskSpace((dir / "a" / "b" / "c").string(), planned, code));
    EXPECT_EQ(planned.totalBytes, here.totalBytes);

    // A 300-byte component is longer than a single path component may be, so the failure comes
    // back as ENAMETOOLONG in code.
    const std::string tooLong = dir.string() + "/" + std::string(300, 'x');
    EXPECT_FALSE(platform::QueryDiskSpace(tooLong, planned, code));
    EXPECT_EQ(code, ENAMETOOLONG);
}

TEST(SystemInfoTest, ProcessListHoldsThisProcessByItsExecutableName) {
    const std::string self = platform::ModuleFilePath();
    // rfind finds the last '/'. If there were none, npos + 1 wraps to 0 and the whole path is
    // used.
    const std::string exeName = self.substr(self.rfind('/') + 1);
    bool found = false;
    for (const auto& p : platform::ListProcesses())
        found = found || (p.pid == getpid() && p.exeName == exeName);
    EXPECT_TRUE(found) << exeName;
}

// The kernel keeps a thread name of at most 15 bytes plus the terminator.
TEST(SystemInfoTest, ThreadNamesAreCutTo15BytesWithoutSplittingACharacter) {
    auto nameOf = [](const std::string& requested) {
        std::string comm;
        // A fresh thread is renamed so the test's own thread keeps its name. Its comm file is
        // found by CurrentThreadId, which must therefore be the kernel thread id.
        std::thread([&] {
            platform::SetCurrentThreadName(requested);
            std::ifstream in("/proc/self/task/" + std::to_string(platform::CurrentThreadId()) + "/comm");
            std::getline(in, comm);
        }).join();
        return comm;
    };
    EXPECT_EQ(nameOf("ABDEF"), "ABDEF");
    EXPECT_EQ(nameOf("a-very-long-thread-name"), "a-very-long-thr");
    // 13 bytes plus the 3-byte character makes 16, which is over the limit, so the whole character
    // is dropped rather than split.
    EXPECT_EQ(nameOf("abcdefghijklm中"), "abcdefghijklm");  // 13 bytes + a 3-byte character
}

TEST(SystemInfoTest, FoldersFollowTheEnvironment) {
    EXPECT_EQ(platform::AppDataFolder(), std::string(getenv("APPDATA")));
    EXPECT_EQ(platform::LocalAppDataFolder(), std::string(getenv("LOCALAPPDATA")));
    // TempPath always ends with a slash.
    EXPECT_EQ(platform::TempPath(), std::string(getenv("TMPDIR")) + "/");
    {
        // The fallback runs from APPDATA to XDG_DATA_HOME, then to HOME plus "/.local/share".
        // LocalAppDataFolder follows AppDataFolder once its own variable is gone.
        ScopedEnv a("APPDATA", nullptr), l("LOCALAPPDATA", nullptr);
        EXPECT_EQ(platform::AppDataFolder(), std::string(getenv("XDG_DATA_HOME")));
        EXPECT_EQ(platform::LocalAppDataFolder(), platform::AppDataFolder());
        ScopedEnv x("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(platform::AppDataFolder(), std::string(getenv("HOME")) + "/.local/share");
    }
    ScopedEnv t("TMPDIR", nullptr);
    EXPECT_EQ(platform::TempPath(), "/tmp/");
}

TEST(SystemInfoTest, GuidsAreRandomVersion4) {
    unsigned char a[16], b[16];
    platform::NewGuid(a);
    platform::NewGuid(b);
    EXPECT_NE(memcmp(a, b, 16), 0);
    // The high nibble of byte 6 carries the GUID version.
    EXPECT_EQ(a[6] >> 4, 4);
}

TEST(SystemInfoTest, DebugOutputIsOneWritePerLine) {
    // Many threads writing long lines into one pipe: no line is interleaved with another.
    auto file = testsupport::MakeTempDir("debug") / "stderr.txt";
    // stderr is saved so it can be restored before anything is read back or reported.
    int saved = dup(STDERR_FILENO);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // Each thread writes 3001-byte lines of its own letter. A split write would show up as
            // a line of the wrong length or of mixed letters.
            const std::string line = std::string(3000, static_cast<char>('a' + t)) + "\n";
            for (int i = 0; i < 200; ++i) platform::OutputDebugText(line);
        });
    }
    for (auto& t : threads) t.join();
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(fd);
    std::ifstream in(file);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        ASSERT_EQ(line.size(), 3000u);
        ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos);
    }
    // 4 threads times 200 lines each gives 800 lines.
    EXPECT_EQ(lines, 800);
}

}  // namespace

namespace {

TEST(ShellOpenTest, StartsAnExecutableDetachedInItsOwnFolder) {
    auto dir = testsupport::MakeTempDir("shell") / "product dir";
    auto marker = dir / "started.txt";
    testsupport::WriteFile(dir / "shell-opened.exe",
                           "#!/bin/sh\npwd > started.tmp && mv started.tmp started.txt\n");
    chmod((dir / "shell-opened.exe").c_str(), 0755);
    ASSERT_TRUE(platform::ShellOpen((dir / "shell-opened.exe").string()));
    testsupport::WaitUntil([&] { return std::filesystem::exists(marker); }, std::chrono::seconds(10));
    // pwd must print the executable's own folder. The folder name holds a space, so the path has
    // to reach the program whole.
    EXPECT_EQ(testsupport::ReadFile(marker), dir.string() + "\n");
    EXPECT_FALSE(platform::ShellOpen(""));
}

// Each entry in /proc/self/task is one thread of this process.
size_t ThreadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The script waits for the release file for at most 200 rounds of 0.05 s, which is about 10
// seconds.
TEST(ShellOpenTest, LeavesNoChildToReapAndNoThreadBehind) {
    auto dir = testsupport::MakeTempDir("detached");
    // The program runs until the test releases it, so the checks below see it running.
    testsupport::WriteFile(
        dir / "shell-opened.exe",
        "#!/bin/sh\ntouch started\n"
        "i=0; while [ ! -e release ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n");
    chmod((dir / "shell-opened.exe").c_str(), 0755);
    const size_t threadsBefore = ThreadCount();
    ASSERT_TRUE(platform::ShellOpen((dir / "shell-opened.exe").string()));
    for (int i = 0; i < 200 && !std::filesystem::exists(dir / "started"); ++i) usleep(50 * 1000);
    ASSERT_TRUE(std::filesystem::exists(dir / "started"));
    // No child of ours at all, running or ended: nothing to reap now or later.
    errno = 0;
    // ECHILD means this process has no children at all. The program was started without leaving
    // one to reap, even while it still runs.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(ThreadCount(), threadsBefore);
    // Releasing the script lets it end now instead of after its 10-second cap.
    testsupport::WriteFile(dir / "release", "");

    // A file that claims to be executable but cannot be started is a failure, not a success.
    testsupport::WriteFile(dir / "broken.exe", "no interpreter line, not a program\n");
    chmod((dir / "broken.exe").c_str(), 0755);
    // execve fails on a file with no interpreter line, and ShellOpen must report that failure
    // instead of a start.
    EXPECT_FALSE(platform::ShellOpen((dir / "broken.exe").string()));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace
