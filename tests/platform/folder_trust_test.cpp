// Whether another user could change a folder or the way to it: the check that decides whether a
// package may be downloaded, checked and run there.
#include "platform/folder_trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/support/other_user.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Creates the folder and any missing parents, then sets the mode on the last component only; chmod
// ignores the umask, so 0777 or 01777 really ends up open to all, which creating the folder alone
// would not give.
void Folder(const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
}

// lchown changes the owner of a link itself rather than of its target, which the case of another
// user's link needs; on plain folders it acts as chown.
void Owner(const fs::path& path, uid_t uid, gid_t gid) {
    ASSERT_EQ(0, lchown(path.c_str(), uid, gid)) << path;
}

// Each case builds a small tree under a fresh temporary base, asks about base joined with asked,
// and expects the verdict in trusted; cases marked needsOtherUser hand parts of the tree to
// another account.
TEST(FolderTrust, OnlyFoldersNoOneElseCanChangeAreTrusted) {
    const testsupport::OtherUser other;
    struct Case {
        const char* what;
        bool needsOtherUser;
        std::function<void(const fs::path& base, const testsupport::OtherUser&)> setUp;
        const char* asked;  // below base
        bool trusted;
    } cases[] = {
        {"our folder", false, [](auto& b, auto&) { Folder(b / "a", 0755); }, "a", true},
        {"our folder, open to all", false, [](auto& b, auto&) { Folder(b / "a", 0777); }, "a", false},
        {"our folder in a folder open to all", false,
         [](auto& b, auto&) {
             // The inner folder is made first with the parent at its default mode; the second call
             // finds the parent existing and only opens it to all.
             Folder(b / "open/a", 0755);
             Folder(b / "open", 0777);
         },
         "open/a", false},
        {"our folder in a sticky folder open to all", false,
         [](auto& b, auto&) {
             // 01777 is open to all with the sticky bit, as /tmp is: others may add entries there
             // but not rename or remove ours, so our folder inside stays trusted while the sticky
             // folder itself is not.
             Folder(b / "sticky/a", 0755);
             Folder(b / "sticky", 01777);
         },
         "sticky/a", true},
        {"a sticky folder open to all, itself", false, [](auto& b, auto&) { Folder(b / "sticky", 01777); },
         "sticky", false},
        {"our link to our folder", false,
         [](auto& b, auto&) {
             Folder(b / "a", 0755);
             // The relative target "a" resolves against the folder holding the link, so the link
             // leads to base/a.
             fs::create_directory_symlink("a", b / "link");
         },
         "link", true},
        {"our link to a folder in a folder open to all", false,
         [](auto& b, auto&) {
             Folder(b / "open/a", 0755);
             Folder(b / "open", 0777);
             // The link is ours, but the check has to follow it and judge the folder it leads
             // through, which is open to all.
             fs::create_directory_symlink(b / "open/a", b / "link");
         },
         "link", false},
        {"dot-dot out of a folder open to all", false,
         [](auto& b, auto&) {
             Folder(b / "a", 0755);
             // Expected trusted: open/../a is judged as the folder it names, base/a, so the open
             // folder on the way is not counted.
             Folder(b / "open", 0777);
         },
         "open/../a", true},
        {"a file, not a folder", false, [](auto& b, auto&) { testsupport::WriteFile(b / "f", "x"); }, "f",
         false},
        {"a missing folder", false, [](auto&, auto&) {}, "missing", false},
        {"a folder above owned by another user", true,
         [](auto& b, auto& o) {
             Folder(b / "theirs/a", 0755);
             // Only the parent goes to the other user; the folder asked about stays ours, yet the
             // parent's owner could rename or replace it.
             Owner(b / "theirs", o.Uid(), o.Gid());
         },
         "theirs/a", false},
        {"their entry in a sticky folder open to all", true,
         [](auto& b, auto& o) {
             Folder(b / "sticky/a", 0755);
             Folder(b / "sticky", 01777);
             // Even inside a sticky folder, an entry owned by someone else is not trusted.
             Owner(b / "sticky/a", o.Uid(), o.Gid());
         },
         "sticky/a", false},
        {"their link to our folder", true,
         [](auto& b, auto& o) {
             Folder(b / "a", 0755);
             fs::create_directory_symlink("a", b / "link");
             // The folder the link leads to is ours; only the link's owner differs.
             Owner(b / "link", o.Uid(), o.Gid());
         },
         "link", false},
        {"our folder writable by their group", true,
         [](auto& b, auto& o) {
             // Group write counts: with 0775 and the other user's group on it, a member of that
             // group could change the folder.
             Folder(b / "a", 0775);
             Owner(b / "a", geteuid(), o.Gid());
         },
         "a", false},
    };
    // The index gives each run case its own base, so no case sees another's leftovers.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases that need another account are passed over when the helper reports it cannot supply
        // one; the rest run regardless.
        if (c.needsOtherUser && other.SkipsCase(c.what)) continue;
        const fs::path base = testsupport::MakeTempDir("trust-" + std::to_string(index++));
        c.setUp(base, other);
        EXPECT_EQ(c.trusted, platform::OnlyUsAndRootCanChange((base / c.asked).string()));
    }
    // Relative and empty paths are never trusted, whatever the current folder holds.
    EXPECT_FALSE(platform::OnlyUsAndRootCanChange("relative/folder"));
    EXPECT_FALSE(platform::OnlyUsAndRootCanChange(""));
}

}  // namespace
