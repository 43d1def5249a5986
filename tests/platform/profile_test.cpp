// Profile (.ini) files: Windows lookup rules, edits that keep the rest of the file, and saves
// that never lose or tear data.
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/utf8.h"
#include "tests/platform/fork_helpers.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::string_literals;
using testsupport::ReadFile;
using testsupport::WriteFile;

std::wstring W(const std::filesystem::path& p) {
    return platform::Utf8ToWide(p.string());
}

struct LookupCase {
    const wchar_t* section;
    const wchar_t* key;
    std::size_t buffer;
    const wchar_t* expected;
};

TEST(ProfileTest, LooksUpLikeTheWindowsReader) {
    auto file = testsupport::MakeTempDir("profile") / "set.ini";
    WriteFile(file,
              "\xEF\xBB\xBF; a comment=ignored\r\n"
              "top=outside any section\r\n"
              "[Install]\r\n"
              "  Path =  /opt/Scrivex  \r\n"
              "Quoted=\"  keep inner blanks  \"\r\n"
              "Empty=\r\n"
              "Eq=a=b\r\n"
              "Name=\xE4\xB8\xAD\xE6\x96\x87\r\n"
              "broken line without sign\r\n"
              "Long=0123456789\r\n"
              "[install]\r\n"
              "Path=second section of the same name is not read\r\n"
              "[Other]\r\n"
              "Path=other\r\n");
    const LookupCase cases[] = {
        {L"Install", L"Path", 0, L"/opt/Scrivex"},
        {L"INSTALL", L"path", 0, L"/opt/Scrivex"},  // names ignore case
        {L"Install", L"Quoted", 0, L"  keep inner blanks  "},
        {L"Install", L"Empty", 0, L""},  // present but empty: not the default
        {L"Install", L"Eq", 0, L"a=b"},
        {L"Install", L"Name", 0, L"中文"},
        {L"Install", L"Long", 5, L"0123"},  // the caller's buffer cuts the value
        {L"Install", L"Missing", 0, L"default"},
        {L"Install", L"Missing", 4, L"def"},  // so does it the default
        {L"Install", L"top", 0, L"default"},
        {L"Other", L"Path", 0, L"other"},
        {L"Nowhere", L"Path", 0, L"default"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::GetProfileString(c.section, c.key, L"default", W(file), c.buffer), c.expected)
            << c.section << "/" << c.key;
    }
    EXPECT_EQ(platform::GetProfileString(L"Install", L"Path", L"d", W(file.parent_path() / "missing.ini")),
              L"d");
}

TEST(ProfileTest, ReadsIntegersByTheLongestDigitPrefix) {
    auto file = testsupport::MakeTempDir("profile") / "n.ini";
    WriteFile(file, "[S]\nA=42\nB= -7xyz\nC=abc\nD=+3\nE=99999999999\n");
    EXPECT_EQ(platform::GetProfileInt(L"S", L"A", 1, W(file)), 42);
    EXPECT_EQ(platform::GetProfileInt(L"S", L"B", 1, W(file)), -7);
    EXPECT_EQ(platform::GetProfileInt(L"S", L"C", 1, W(file)), 0);
    EXPECT_EQ(platform::GetProfileInt(L"S", L"D", 1, W(file)), 3);
    EXPECT_EQ(platform::GetProfileInt(L"S", L"E", 1, W(file)), INT32_MAX);
    EXPECT_EQ(platform::GetProfileInt(L"S", L"Missing", 5, W(file)), 5);
}

TEST(ProfileTest, WritesCreateFileAndSectionAndKeepEverythingElse) {
    auto dir = testsupport::MakeTempDir("profile");
    auto file = dir / "set.ini";
    ASSERT_TRUE(platform::WriteProfileString(L"Install", L"Path", L"/opt/a", W(file)));
    EXPECT_EQ(ReadFile(file), "[Install]\nPath=/opt/a\n");

    WriteFile(file, "; keep me\r\n[Uninstall]\r\nIsOverride=1\r\n\r\n[Install]\r\nPATH=old\r\nOther=x\r\n");
    ASSERT_TRUE(platform::WriteProfileString(L"install", L"path", L"new", W(file)));
    ASSERT_TRUE(platform::WriteProfileString(L"Uninstall", L"Added", L"y", W(file)));
    ASSERT_TRUE(platform::WriteProfileString(L"New", L"K", L"v", W(file)));
    EXPECT_EQ(
        ReadFile(file),
        "; keep me\r\n[Uninstall]\r\nIsOverride=1\r\nAdded=y\r\n\r\n[Install]\r\npath=new\r\nOther=x\r\n"
        "[New]\r\nK=v\r\n");

    // A line break in a value cannot forge another key.
    ASSERT_TRUE(platform::WriteProfileString(L"Install", L"Other", L"a\n[Install]\nPath=evil\r", W(file)));
    EXPECT_EQ(platform::GetProfileString(L"Install", L"Path", L"", W(file)), L"new");
    EXPECT_EQ(platform::GetProfileString(L"Install", L"Other", L"", W(file)), L"a [Install] Path=evil");

    // Writing what the file already holds leaves the file in place (no replacement to flush to
    // disk); a different value replaces it.
    auto inode = [&] {
        struct stat st {};
        return stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const std::string written = ReadFile(file);
    const auto before = inode();
    ASSERT_TRUE(platform::WriteProfileString(L"New", L"K", L"v", W(file)));
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(ReadFile(file), written);
    ASSERT_TRUE(platform::WriteProfileString(L"New", L"K", L"w", W(file)));
    EXPECT_NE(inode(), before);
    EXPECT_EQ(platform::GetProfileString(L"New", L"K", L"", W(file)), L"w");

    // No folder, no file: the write fails (the folder is not created).
    EXPECT_FALSE(platform::WriteProfileString(L"S", L"K", L"v", W(dir / "no-such-dir" / "x.ini")));
}

// Several keys in one replacement leave exactly what one write per key leaves; a first start
// then waits for one disk flush instead of one per key.
TEST(ProfileTest, SeveralKeysInOneWriteEqualOneWritePerKey) {
    auto dir = testsupport::MakeTempDir("profile");
    const std::string start = "; kept\r\n[Base]\r\nUserId=old\r\n\r\n[Other]\r\nx=1\r\n";
    const std::vector<std::pair<std::wstring, std::wstring>> entries = {{L"DistinctId", L"A1"},
                                                                        {L"userid", L"new"},
                                                                        {L"URL", L"http://h/\nforged=1"},
                                                                        {L"DistinctId", L"A2"}};
    for (const std::wstring section : {L"Base", L"New"}) {
        WriteFile(dir / "one.ini", start);
        WriteFile(dir / "each.ini", start);
        for (const auto& [key, value] : entries)
            ASSERT_TRUE(platform::WriteProfileString(section, key, value, W(dir / "each.ini")));
        struct stat before {};
        ASSERT_EQ(stat((dir / "one.ini").c_str(), &before), 0);
        ASSERT_TRUE(platform::WriteProfileStrings(section, entries, W(dir / "one.ini")));
        struct stat after {};
        ASSERT_EQ(stat((dir / "one.ini").c_str(), &after), 0);
        EXPECT_EQ(ReadFile(dir / "one.ini"), ReadFile(dir / "each.ini"));
        EXPECT_NE(before.st_ino, after.st_ino);  // replaced as a whole, never written in place
    }
    EXPECT_FALSE(platform::WriteProfileStrings(L"Base", {{L"a", L"1"}, {L"", L"2"}}, W(dir / "one.ini")));
}

TEST(ProfileTest, ForeignFilesAreReadAsMissingAndNeverRewritten) {
    auto dir = testsupport::MakeTempDir("profile");
    const std::string binary = "[Install]\nPath=x\n\0\x01\x02garbage"s;
    const std::string huge = "[Install]\nPath=x\n" + std::string(5u << 20, 'z');
    for (const std::string& content : {binary, huge}) {
        auto file = dir / "foreign.ini";
        WriteFile(file, content);
        EXPECT_EQ(platform::GetProfileString(L"Install", L"Path", L"d", W(file)), L"d");
        EXPECT_FALSE(platform::WriteProfileString(L"Install", L"Path", L"new", W(file)));
        EXPECT_EQ(ReadFile(file), content);
    }
    // A UTF-16 file with its byte-order mark, as a Windows tool writes it, is read.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("[Install]\r\nPath=u16\r\n")) utf16 += std::string{c, '\0'};
    WriteFile(dir / "utf16.ini", utf16);
    EXPECT_EQ(platform::GetProfileString(L"Install", L"Path", L"d", W(dir / "utf16.ini")), L"u16");
}

TEST(ProfileTest, TwoProcessesWritingAtOnceKeepEachOthersValues) {
    auto file = testsupport::MakeTempDir("profile") / "shared.ini";
    constexpr int kKeys = 40;
    auto writer = [&](const wchar_t* prefix) {
        return [&, prefix] {
            for (int i = 0; i < kKeys; ++i) {
                if (!platform::WriteProfileString(L"S", prefix + std::to_wstring(i), std::to_wstring(i),
                                                  W(file)))
                    return 1;
            }
            return 0;
        };
    };
    pid_t a = forktest::Spawn(writer(L"a"));
    pid_t b = forktest::Spawn(writer(L"b"));
    ASSERT_EQ(forktest::Wait(a), 0);
    ASSERT_EQ(forktest::Wait(b), 0);
    for (int i = 0; i < kKeys; ++i) {
        EXPECT_EQ(platform::GetProfileString(L"S", L"a" + std::to_wstring(i), L"lost", W(file)),
                  std::to_wstring(i));
        EXPECT_EQ(platform::GetProfileString(L"S", L"b" + std::to_wstring(i), L"lost", W(file)),
                  std::to_wstring(i));
    }
}

// A size limit on files stops a save half-way through its write: with SIGXFSZ at its default
// the writer dies there (a crash mid-write), with it ignored the write fails (a full disk).
// Either way the old file must stay whole.
TEST(ProfileTest, ACrashOrAFullDiskMidWriteLeavesTheOldFile) {
    for (bool crash : {true, false}) {
        auto dir = testsupport::MakeTempDir("profile");
        auto file = dir / "set.ini";
        const std::string old = "[S]\nK=" + std::string(1000, 'o') + "\n";
        WriteFile(file, old);
        int result = forktest::RunInChild([&] {
            if (!crash) signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
            return platform::WriteProfileString(L"S", L"K", std::wstring(100000, L'n'), W(file)) ? 1 : 0;
        });
        EXPECT_EQ(result, crash ? -1 : 0)
            << (crash ? "the writer should have died" : "the write should fail");
        EXPECT_EQ(ReadFile(file), old);
        if (!crash) {
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1)
                << "temporary file left";
        }
        // The next save (with room again) succeeds.
        ASSERT_TRUE(platform::WriteProfileString(L"S", L"K", L"new", W(file)));
        EXPECT_EQ(platform::GetProfileString(L"S", L"K", L"", W(file)), L"new");
    }
}

}  // namespace
