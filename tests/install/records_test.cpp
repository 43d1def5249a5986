// Install records, the folder rules, IsOverride and opening the product.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "install/install_records.h"
#include "platform/registry_store.h"
#include "tests/install/package_fixture.h"
#include "tests/support/other_user.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "utils/folders.h"
#include "utils/registry.h"

namespace fs = std::filesystem;
using fixture::Wide;

namespace {

// Each test starts with no store at all. The user data folder is taken from APPDATA, which the
// folder rules below build on.
class Records : public testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(platform::RegistryRoot());  // no records
        work_ = testsupport::MakeTempDir("records");
        appData_ = Wide(getenv("APPDATA"));
    }
    // "<missing>" tells a failed read apart from a stored empty value; the type read is ignored.
    std::wstring ReadValue(const std::wstring& name) {
        uint32_t type = 0;
        std::wstring text;
        return Utils::ReadRegString(name, type, text) ? text : L"<missing>";
    }
    fs::path work_;
    std::wstring appData_;
};

TEST_F(Records, ReadFillsInTheUninstallerFromTheFolder) {
    // With nothing stored, both fields are empty rather than derived.
    EXPECT_EQ(ReadInstallRecords().installFolder, L"");
    EXPECT_EQ(ReadInstallRecords().uninstallerPath, L"");
    ASSERT_TRUE(Utils::WriteRegString(L"InstallPath", L"/opt/a/Scrivex"));
    // Without an UnInstallEp value, the uninstaller is derived as the install folder plus
    // "/uninst.ep"; a stored UnInstallEp takes its place.
    EXPECT_EQ(ReadInstallRecords().uninstallerPath, L"/opt/a/Scrivex/uninst.ep");
    ASSERT_TRUE(Utils::WriteRegString(L"UnInstallEp", L"/elsewhere/u.ep"));
    EXPECT_EQ(ReadInstallRecords().installFolder, L"/opt/a/Scrivex");
    EXPECT_EQ(ReadInstallRecords().uninstallerPath, L"/elsewhere/u.ep");
}

// A record is acted on (its uninstaller copied and run, its product opened) only when no one but
// this user and root could have changed what it names: the recorded folder may have gone and
// another user made one of the same name under a shared folder.
TEST_F(Records, StaleRecordsAreReadAsNoRecord) {
    const testsupport::OtherUser other;
    // lchown changes the named path itself and does not follow a link.
    const auto owner = [](const fs::path& path, uid_t uid, gid_t gid) {
        ASSERT_EQ(0, lchown(path.c_str(), uid, gid)) << path;
    };
    struct Case {
        const char* what;
        bool needsOtherUser;
        std::function<void(const fs::path& folder)> setUp;
        bool kept;
    } cases[] = {
        {"our installation", false, [](const fs::path&) {}, true},
        {"an uninstaller anyone may write", false,
         [](const fs::path& f) {
             fs::permissions(f / "uninst.ep", fs::perms::others_write, fs::perm_options::add);
         },
         false},
        {"a product anyone may write", false,
         [](const fs::path& f) {
             testsupport::WriteFile(f / "Scrivex.exe", "product");
             fs::permissions(f / "Scrivex.exe", fs::perms::others_write, fs::perm_options::add);
         },
         false},
        {"their folder of the same name in a sticky shared folder", true,
         [&](const fs::path& f) {
             owner(f, other.Uid(), other.Gid());
             owner(f / "uninst.ep", other.Uid(), other.Gid());
         },
         false},
        {"their uninstaller in our folder", true,
         [&](const fs::path& f) { owner(f / "uninst.ep", other.Uid(), other.Gid()); }, false},
        {"our link to their uninstaller", true,
         [&](const fs::path& f) {
             testsupport::WriteFile(f.parent_path() / "theirs.ep", "planted");
             owner(f.parent_path() / "theirs.ep", other.Uid(), other.Gid());
             fs::remove(f / "uninst.ep");
             fs::create_symlink(f.parent_path() / "theirs.ep", f / "uninst.ep");
         },
         false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases that need a second account are skipped when none is available.
        if (c.needsOtherUser && other.SkipsCase(c.what)) continue;
        // A new shared folder per case, so one case's owners and modes cannot leak into the next.
        // It is made world-writable with the sticky bit, like a common temporary folder.
        const fs::path shared = work_ / ("shared-" + std::to_string(index++));
        const fs::path folder = shared / "Scrivex";
        fs::create_directories(folder);
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        testsupport::WriteFile(folder / "uninst.ep", "uninstaller");
        c.setUp(folder);
        const InstallRecords recorded{Wide(folder), Wide(folder / "uninst.ep")};
        // Each case expects both fields to be kept together or cleared together.
        const InstallRecords trusted = TrustedRecords(recorded);
        EXPECT_EQ(trusted.installFolder, c.kept ? recorded.installFolder : L"");
        EXPECT_EQ(trusted.uninstallerPath, c.kept ? recorded.uninstallerPath : L"");
    }
    // A folder that is not absolute names no installation; a missing one has nothing to run.
    EXPECT_EQ(TrustedRecords({L"relative/Scrivex", L"relative/Scrivex/uninst.ep"}).installFolder, L"");
    // The folder is never created, yet it is expected to be kept as recorded.
    const std::wstring gone = Wide(work_ / "gone" / "Scrivex");
    EXPECT_EQ(TrustedRecords({gone, gone + L"/uninst.ep"}).installFolder, gone);
}

TEST_F(Records, DefaultInstallFolder) {
    const std::wstring recorded = Wide(work_ / "recorded" / "Scrivex");
    // The per-user default: APPDATA plus "/kelmora/Scrivex".
    const std::wstring user = appData_ + L"/kelmora/Scrivex";
    const InstallRecords none;
    const InstallRecords withoutUninstaller{recorded, recorded + L"/uninst.ep"};
    struct Case {
        InstallRecords records;
        AdminRights rights;
        std::wstring expected;
    };
    // Of the rights pairs, only {false, true} leads to /opt/Scrivex.
    const std::vector<Case> cases = {
        {none, {true, true}, user},              // administrator account, elevated
        {none, {false, true}, L"/opt/Scrivex"},  // standard account elevated by another
        {none, {false, false}, user},            // not elevated: /opt is not writable
        {none, {true, false}, user},
        {withoutUninstaller, {false, true}, L"/opt/Scrivex"},  // recorded, but no uninstaller file
    };
    for (const Case& c : cases) EXPECT_EQ(DefaultInstallFolder(c.records, c.rights), c.expected);

    // Once the recorded uninstaller exists, the recorded folder wins over the default for both
    // rights pairs tried.
    testsupport::WriteFile(work_ / "recorded" / "Scrivex" / "uninst.ep", "u");
    EXPECT_EQ(DefaultInstallFolder(withoutUninstaller, {false, true}), recorded);
    EXPECT_EQ(DefaultInstallFolder(withoutUninstaller, {true, true}), recorded);

    // An APPDATA longer than 260 characters cannot be read.
    testsupport::ScopedEnv longAppData("APPDATA", "/" + std::string(300, 'a'));
    // The fallback applies even for a pair that would otherwise get the per-user folder.
    EXPECT_EQ(DefaultInstallFolder(none, {true, true}), L"/opt/Scrivex");
}

// A choice is kept as is only when, after dropping a trailing slash and "." parts, it equals the
// default. Anything else gets "Scrivex" appended, even when it already ends in Scrivex.
// Backslashes become slashes.
TEST_F(Records, ResolveInstallFolder) {
    const std::wstring def = L"/home/u/.local/share/kelmora/Scrivex";
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {def, def},
        {def + L"/", def},
        {L"/home/u/.local/share/kelmora/./Scrivex", def},
        {L"/home/u/.local/share/kelmora", L"/home/u/.local/share/kelmora/Scrivex"},
        {L"/data/apps", L"/data/apps/Scrivex"},
        {L"/data/apps/", L"/data/apps/Scrivex"},
        {L"/data/Scrivex", L"/data/Scrivex/Scrivex"},
        {L"D:\\Apps", L"D:/Apps/Scrivex"},
        {L"/", L"/Scrivex"},
    };
    for (const auto& [chosen, expected] : cases) EXPECT_EQ(ResolveInstallFolder(chosen, def), expected);
}

// The first argument is the chosen folder and the second the recorded one. Only the same folder (a
// trailing slash allowed) whose set.ini says IsOverride=false skips the uninstall. Section and key
// match in any case and allow blanks and CRLF, but the value must be lowercase.
TEST_F(Records, SkipUninstallOnlyForTheSameFolderWithIsOverrideFalse) {
    const fs::path folder = work_ / "inst" / "Scrivex";
    const std::wstring wfolder = Wide(folder);
    struct Case {
        const char* setIni;  // nullptr: no file
        std::wstring installFolder;
        bool skip;
    };
    const std::vector<Case> cases = {
        {"[Uninstall]\nIsOverride=false\n", wfolder, true},
        {"[uninstall]\r\nisoverride = false\r\n", wfolder + L"/", true},
        {"[Uninstall]\nIsOverride=False\n", wfolder, false},
        {"[Uninstall]\nIsOverride=true\n", wfolder, false},
        {"[Uninstall]\nOther=false\n", wfolder, false},
        {nullptr, wfolder, false},
        {"[Uninstall]\nIsOverride=false\n", Wide(work_ / "other" / "Scrivex"), false},
    };
    for (const Case& c : cases) {
        // Cleared each round, so the null row really has no set.ini.
        fs::remove_all(folder);
        if (c.setIni) testsupport::WriteFile(folder / "set.ini", c.setIni);
        EXPECT_EQ(SkipUninstall(c.installFolder, wfolder), c.skip) << (c.setIni ? c.setIni : "(none)");
    }
    testsupport::WriteFile(folder / "set.ini", "[Uninstall]\nIsOverride=false\n");
    EXPECT_FALSE(SkipUninstall(wfolder, L""));  // nothing recorded
}

TEST_F(Records, WriteInstallRecords) {
    const fs::path folder = work_ / "Scrivex";
    testsupport::WriteFile(folder / "uninst.ep", "u");
    // An empty reported uninstaller records the folder's own uninst.ep.
    WriteInstallRecords(Wide(folder), L"");
    EXPECT_EQ(ReadValue(L"InstallPath"), Wide(folder));
    EXPECT_EQ(ReadValue(L"UnInstallEp"), Wide(folder / "uninst.ep"));

    // A reported uninstaller that does not exist leaves the old value.
    const fs::path second = work_ / "Second";
    // InstallPath still moves to the new folder while UnInstallEp keeps the earlier value.
    WriteInstallRecords(Wide(second), Wide(second / "gone.ep"));
    EXPECT_EQ(ReadValue(L"InstallPath"), Wide(second));
    EXPECT_EQ(ReadValue(L"UnInstallEp"), Wide(folder / "uninst.ep"));

    testsupport::WriteFile(second / "custom.ep", "u");
    WriteInstallRecords(Wide(second), Wide(second / "custom.ep"));
    EXPECT_EQ(ReadValue(L"UnInstallEp"), Wide(second / "custom.ep"));
}

// The bytes written include a zero, so the length is given explicitly.
TEST_F(Records, UnreadableOrUnwritableStoreGivesNoRecords) {
    ASSERT_TRUE(Utils::WriteRegString(L"InstallPath", L"/opt/a/Scrivex"));
    // Garbage in place of every file of the store.
    for (const auto& entry : fs::recursive_directory_iterator(platform::RegistryRoot())) {
        if (entry.is_regular_file())
            testsupport::WriteFile(entry.path(), std::string("\xff\x00\x01garbage\n", 11));
    }
    const InstallRecords records = ReadInstallRecords();
    // Whatever comes out of the garbage, it must not name an existing uninstaller, so the default
    // below ignores the record.
    EXPECT_FALSE(Utils::FileExists(records.uninstallerPath));
    EXPECT_EQ(DefaultInstallFolder(records, {false, true}), L"/opt/Scrivex");

    // A store that cannot be created: nothing is written, nothing crashes.
    fs::remove_all(platform::RegistryRoot());
    // A plain file where the store's folder belongs, so the store cannot be created.
    testsupport::WriteFile(platform::RegistryRoot(), "not a folder");
    testsupport::WriteFile(work_ / "Scrivex" / "uninst.ep", "u");
    WriteInstallRecords(Wide(work_ / "Scrivex"), L"");
    EXPECT_EQ(ReadValue(L"InstallPath"), L"<missing>");
    EXPECT_EQ(ReadInstallRecords().installFolder, L"");
    // Removes that file so it does not outlast this test.
    fs::remove(platform::RegistryRoot());
}

TEST_F(Records, ProductDataFolder) {
    // Built from APPDATA, whatever its length; the long case below expects the same form.
    EXPECT_EQ(ProductDataFolder(), appData_ + L"/OrvaneData/Scrivex");
    // A long data folder is used as it is, never a shared folder in its place.
    const std::string longAppData = "/" + std::string(300, 'a');
    testsupport::ScopedEnv appData("APPDATA", longAppData);
    EXPECT_EQ(ProductDataFolder(), Wide(longAppData) + L"/OrvaneData/Scrivex");
}

TEST_F(Records, OpenProductStartsTheExecutable) {
    const fs::path exe = work_ / "product" / "Scrivex.exe";
    fs::create_directories(exe.parent_path());
    fs::copy_file(fixture::DemoPackage(), exe);
    // The copied demo package acts as the product; the address "short" is left unopened while the
    // executable is started.
    OpenProduct(L"short", Wide(exe), nullptr);  // an address of 5 characters is not opened
    // The product notes its start beside itself; wait for it (bounded).
    const fs::path runs = exe.parent_path() / "product-runs.log";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return fs::exists(runs); }, std::chrono::seconds(30)));
    // It runs detached: end it here, so no later test finds a "Scrivex.exe" running.
    const std::string noted = testsupport::ReadFile(runs);
    const std::size_t at = noted.find("started pid ");
    if (at != std::string::npos) {
        // 12 is the length of "started pid ", so the number that follows is read.
        const pid_t pid = static_cast<pid_t>(std::stol(noted.substr(at + 12)));
        kill(pid, SIGTERM);
        const std::string exeLink = "/proc/" + std::to_string(pid) + "/exe";
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] {
                // Reading the link fails once the process is gone, and the set error code ends the
                // wait.
                std::error_code gone;  // a process that has ended (even unreaped) has no program
                (void)fs::read_symlink(exeLink, gone);
                return static_cast<bool>(gone);
            },
            std::chrono::seconds(30)));
    }
    // An empty address and a missing executable must both just return.
    OpenProduct(L"", Wide(work_ / "missing" / "Scrivex.exe"), nullptr);  // nothing to open
}

}  // namespace
