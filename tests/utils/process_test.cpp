// Child processes: arguments by the Windows rules, output read through the pipe, a child that
// floods standard error, exits at once, or cannot be started.
#include "utils/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/utf8.h"
#include "tests/support/temp_home.h"

namespace {

// Everything the child writes to standard output, until it closes it.
std::string ReadAll(Utils::ChildProcess& child) {
    std::string out;
    char buffer[1024];
    for (;;) {
        long n = child.ReadOutput(buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

std::wstring Script(const char* hint, const std::string& body) {
    auto path = testsupport::MakeTempDir(hint) / "child dir" / "run.sh";
    testsupport::WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return L"\"" + platform::Utf8ToWide(path.string()) + L"\"";
}

TEST(ChildProcessTest, ArgumentsArriveSplitByTheWindowsRulesAndOutputIsRead) {
    Utils::ChildProcess child;
    child.CreatePipes();
    const std::wstring script = Script("args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\nexit 7\n");
    child.Launch(script + LR"( /S -inslang="zh-CN" "-instdir=/opt/my app" a\"b 中文 /D=/opt/x y)");
    EXPECT_GT(child.Pid(), 0);
    EXPECT_EQ(ReadAll(child), "[/S][-inslang=zh-CN][-instdir=/opt/my app][a\"b][中文][/D=/opt/x][y]");
    EXPECT_EQ(child.WaitForExit(), 7u);
    EXPECT_EQ(child.ExitCode(), 7u);
}

TEST(ChildProcessTest, StillActiveWhileRunningAndBareNamesSearchThePath) {
    Utils::ChildProcess child;
    child.CreatePipes();
    // "cat" waits on its standard input, which the installer never writes.
    child.Launch(L"cat");
    EXPECT_EQ(child.ExitCode(), Utils::kStillActive);
    kill(child.Pid(), SIGTERM);
    EXPECT_EQ(child.WaitForExit(), 128u + SIGTERM);
}

TEST(ChildProcessTest, AChildFloodingStandardErrorDoesNotBlock) {
    Utils::ChildProcess child;
    child.CreatePipes();
    // 8 MiB on standard error, far more than a pipe holds, then the protocol on standard output.
    child.Launch(Script("flood", "head -c 8388608 /dev/zero >&2\necho State=Success\n"));
    EXPECT_EQ(ReadAll(child), "State=Success\n");
    EXPECT_EQ(child.WaitForExit(), 0u);
}

TEST(ChildProcessTest, AChildThatExitsAtOnce) {
    Utils::ChildProcess child;
    child.CreatePipes();
    child.Launch(L"true");
    char buffer[16];
    EXPECT_EQ(child.ReadOutput(buffer, sizeof buffer), 0);  // end of output, no hang
    EXPECT_EQ(child.WaitForExit(), 0u);
    child.Release();
    EXPECT_EQ(child.ReadOutput(buffer, sizeof buffer), -1);
}

TEST(ChildProcessTest, ProgramsThatCannotStartThrowWithTheReason) {
    auto dir = testsupport::MakeTempDir("nostart");
    testsupport::WriteFile(dir / "not-executable", "#!/bin/sh\necho hi\n");
    chmod((dir / "not-executable").c_str(), 0644);
    // Executable, but neither a program this system knows nor a script with a "#!" line.
    testsupport::WriteFile(dir / "not-a-program", "echo hi\n");
    chmod((dir / "not-a-program").c_str(), 0755);
    const auto quoted = [&](const char* name) {
        return L"\"" + platform::Utf8ToWide((dir / name).string()) + L"\"";
    };
    const struct {
        std::wstring line;
        int error;
    } cases[] = {
        {quoted("missing") + L" /S", ENOENT},
        {quoted("not-executable") + L" /S", EACCES},
        {quoted("not-a-program") + L" /S", ENOEXEC},
        {L"\"" + platform::Utf8ToWide(dir.string()) + L"\"", EACCES},  // a folder
        {L"no-such-program-anywhere-xyz", ENOENT},
        {L"", EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.line));
        Utils::ChildProcess child;
        child.CreatePipes();
        int error = 0;
        try {
            child.Launch(c.line);
            ADD_FAILURE() << "started";
        } catch (const Utils::Exception& failure) {
            error = failure.SystemError();
        }
        EXPECT_EQ(error, c.error) << strerror(error);
        EXPECT_EQ(child.Pid(), -1);
    }
    Utils::ChildProcess withoutPipes;
    EXPECT_THROW(withoutPipes.Launch(L"true"), Utils::Exception);
}

// The pipes this process holds open, by inode ("pipe:[123]").
std::set<std::string> OpenPipes() {
    std::set<std::string> pipes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (target.rfind("pipe:", 0) == 0) pipes.insert(target);
    }
    return pipes;
}

TEST(ChildProcessTest, TheChildInheritsNoPipeEndsOfOurs) {
    // Ends leaked into a child would keep another child's pipes open past its exit.
    const std::set<std::string> before = OpenPipes();
    Utils::ChildProcess first, second;
    first.CreatePipes();
    second.CreatePipes();
    first.Launch(L"cat");  // keeps running while the second child runs
    second.Launch(
        Script("fds", "cd /proc/$$/fd && for f in *; do [ $f -gt 2 ] && echo \"$(readlink $f)\"; done\n"));
    std::string listing = ReadAll(second);
    second.WaitForExit();
    std::set<std::string> ours = OpenPipes();
    for (const auto& p : before) ours.erase(p);
    EXPECT_FALSE(ours.empty());
    for (const auto& p : ours)
        EXPECT_EQ(listing.find(p), std::string::npos) << p << " leaked into " << listing;
    kill(first.Pid(), SIGTERM);
    first.WaitForExit();
}

}  // namespace
