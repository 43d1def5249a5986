// Directory creation, the private temporary folder, path joining.
#include "utils/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/utf8.h"
#include "tests/support/temp_home.h"

namespace {

// Converts a path to the wide form the Utils functions take by way of its narrow UTF-8 string, so
// the non-ASCII folder names below reach the code under test unchanged.
std::wstring W(const std::filesystem::path& p) {
    return platform::Utf8ToWide(p.string());
}

// Covers nested creation, a second call on a folder that already exists (still true), a trailing
// separator that must not leave an empty last part, and a name with non-ASCII characters and a
// space.
TEST(FoldersTest, CreatesNestedFoldersOutermostFirst) {
    auto base = testsupport::MakeTempDir("dirs");
    EXPECT_TRUE(Utils::CreateDirectories(W(base / "a" / "b" / "c")));
    EXPECT_TRUE(std::filesystem::is_directory(base / "a" / "b" / "c"));
    EXPECT_TRUE(Utils::CreateDirectories(W(base / "a" / "b" / "c")));  // existing: fine
    EXPECT_TRUE(Utils::CreateDirectories(W(base / "x" / "y/")));       // trailing separator
    EXPECT_TRUE(std::filesystem::is_directory(base / "x" / "y"));
    EXPECT_TRUE(Utils::CreateDirectories(W(base / "中文 目录")));
    EXPECT_TRUE(std::filesystem::is_directory(base / "中文 目录"));
}

TEST(FoldersTest, RefusesLongPathsAndStopsAtTheFirstFailure) {
    auto base = testsupport::MakeTempDir("dirs");
    // 261 characters: nothing is created.
    std::wstring tooLong = W(base / "new") + L"/";
    // Pads with 'x' so the whole wide string is exactly 261 characters, whatever the length of the
    // temporary folder's prefix; the assert confirms the count before it is relied on.
    tooLong += std::wstring(261 - tooLong.size(), L'x');
    ASSERT_EQ(tooLong.size(), 261u);
    // The length is refused before anything is made: "new", the first missing folder, must not
    // exist afterwards.
    EXPECT_FALSE(Utils::CreateDirectories(tooLong));
    EXPECT_FALSE(std::filesystem::exists(base / "new"));
    // Cutting one character leaves 260, the longest path accepted.
    std::wstring limit = tooLong.substr(0, 260);
    EXPECT_TRUE(Utils::CreateDirectories(limit));

    // A file in the way.
    testsupport::WriteFile(base / "file", "x");
    // A regular file fails both as a parent and as the final target, and the call returns false
    // instead of creating around it.
    EXPECT_FALSE(Utils::CreateDirectories(W(base / "file" / "sub")));
    EXPECT_FALSE(Utils::CreateDirectories(W(base / "file")));
}

// The folder sits directly under TMPDIR and the returned string ends with a separator; no
// permission bits for group or others may be set.
TEST(FoldersTest, PrivateTempFolderIsOursAlone) {
    const std::wstring folder = Utils::GetTempFolder();
    const std::string expected = std::string(getenv("TMPDIR")) + "/~OrvaneTemp.92482B06FB471E17/";
    ASSERT_EQ(platform::WideToUtf8(folder), expected);
    struct stat st;
    ASSERT_EQ(stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    // A folder others may write to is closed before use; a link in its place is refused.
    chmod(expected.c_str(), 0777);
    EXPECT_EQ(Utils::GetTempFolder(), folder);
    ASSERT_EQ(stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 022, 0u);
    std::filesystem::remove(expected);
    // The folder is swapped for a link to another folder, without the trailing separator, and the
    // call must then return an empty string.
    std::filesystem::create_directory_symlink(testsupport::MakeTempDir("elsewhere"),
                                              expected.substr(0, expected.size() - 1));
    EXPECT_EQ(Utils::GetTempFolder(), L"");
    std::filesystem::remove(expected.substr(0, expected.size() - 1));
}

// JoinPath leaves exactly one separator between the parts; an empty base returns the name alone,
// and a base of "/" gives "/x", not "//x".
TEST(FoldersTest, JoinsWithOneSeparator) {
    EXPECT_EQ(Utils::JoinPath(L"/opt", L"Scrivex.exe"), L"/opt/Scrivex.exe");
    EXPECT_EQ(Utils::JoinPath(L"/opt/", L"/Scrivex.exe"), L"/opt/Scrivex.exe");
    EXPECT_EQ(Utils::JoinPath(L"", L"set.ini"), L"set.ini");
    EXPECT_EQ(Utils::JoinPath(L"/", L"x"), L"/x");
    auto dir = testsupport::MakeTempDir("exists");
    testsupport::WriteFile(dir / "f", "");
    // FileExists is true only for regular files and DirectoryExists only for folders; an empty
    // path is not a file.
    EXPECT_TRUE(Utils::FileExists(W(dir / "f")));
    EXPECT_FALSE(Utils::FileExists(W(dir)));
    EXPECT_TRUE(Utils::DirectoryExists(W(dir)));
    EXPECT_FALSE(Utils::DirectoryExists(W(dir / "f")));
    EXPECT_FALSE(Utils::FileExists(L""));
    // The module path must equal the target of /proc/self/exe.
    EXPECT_EQ(Utils::GetModuleFileName(), W(std::filesystem::read_symlink("/proc/self/exe")));
}

}  // namespace
