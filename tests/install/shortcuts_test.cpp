// The package's shortcut switches: the quick-launch and desktop boxes of the custom page reach
// the package as -ssc and -dsc, and the package puts a desktop entry for the product into the
// application menu and onto the desktop; the uninstaller takes them away again.
#include "tools/demo-uninstaller/shortcuts.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "install/installer.h"
#include "install/uninstaller.h"
#include "tests/install/event_log.h"
#include "tests/install/package_fixture.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;
using fixture::Wide;

namespace {

// What a desktop makes of an entry's Exec line: the string value unescaped, split by the shell's
// quoting rules, "%%" turned back into "%". Empty when the entry or the line does not parse.
std::vector<std::string> ExecArguments(const std::string& entry) {
    std::vector<std::string> arguments;
    GKeyFile* file = g_key_file_new();
    if (g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        gchar** argv = nullptr;
        if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
            for (gchar** a = argv; *a; ++a) {
                std::string argument = *a;
                for (std::size_t at = 0; (at = argument.find("%%", at)) != std::string::npos; ++at)
                    argument.erase(at, 1);
                arguments.push_back(argument);
            }
            g_strfreev(argv);
        }
        g_free(exec);
    }
    g_key_file_free(file);
    return arguments;
}

bool Validates(const fs::path& entry) {
    const std::string command = "desktop-file-validate '" + entry.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST(DesktopEntry, ExecStartsTheProductWhateverItsPath) {
    for (const std::string folder :
         {"/opt/Scrivex", "/home/a b/my apps", "/x/$HOME `id` \"q\" back\\slash 100%"}) {
        const fs::path exe = fs::path(folder) / "Scrivex.exe";
        const std::string entry = demo::DesktopEntry(exe, fs::path(folder) / "scrivex.svg");
        ASSERT_FALSE(entry.empty()) << folder;
        EXPECT_EQ(ExecArguments(entry), std::vector<std::string>{exe.string()}) << entry;
        const fs::path written = testsupport::MakeTempDir("entry") / "scrivex.desktop";
        testsupport::WriteFile(written, entry);
        EXPECT_TRUE(Validates(written)) << entry;
    }
    // A line break cannot be written into an entry: no entry rather than a broken one.
    EXPECT_EQ(demo::DesktopEntry("/a\nb/Scrivex.exe", "/a/scrivex.svg"), "");
    EXPECT_EQ(demo::DesktopEntry("/a/Scrivex.exe", "/a/\xff.svg"), "");
}

class ShortcutSwitches : public testing::Test {
protected:
    void SetUp() override {
        home_ = std::getenv("HOME");
        // A desktop folder with a name of its own, as a Chinese desktop session sets it up.
        testsupport::WriteFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs",
                               "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
    }
    void TearDown() override { fs::remove(fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs"); }

    fs::path home_;
};

TEST_F(ShortcutSwitches, EachSwitchWritesItsEntryAndTheUninstallerRemovesIt) {
    struct Case {
        bool desktop, quickLaunch;
    };
    const fs::path menuEntry = fs::path(std::getenv("XDG_DATA_HOME")) / "applications/scrivex.desktop";
    const fs::path desktopEntry = home_ / "桌面/scrivex.desktop";
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message() << "desktop " << c.desktop << ", quick launch " << c.quickLaunch);
        fs::remove(menuEntry);
        fs::remove(desktopEntry);
        const fs::path work = testsupport::MakeTempDir("shortcuts");
        const fs::path folder = work / "my apps $HOME" / "Scrivex";
        const fs::path package = fixture::PlacePackage(work);
        EventLog installLog;
        {
            CInstaller installer(
                installLog.Callback(), L"\"" + Wide(package) + L"\"",
                {.installFolder = Wide(folder), .desktopShortcut = c.desktop, .quickLaunch = c.quickLaunch});
            installer.Start();
        }
        ASSERT_EQ(installLog.Events().back(), (Event{2003, 0, L""}));

        EXPECT_EQ(fs::exists(menuEntry), c.quickLaunch);
        EXPECT_EQ(fs::exists(desktopEntry), c.desktop);
        for (const fs::path& entry : {menuEntry, desktopEntry}) {
            if (!fs::exists(entry)) continue;
            EXPECT_TRUE(Validates(entry)) << entry;
            EXPECT_EQ(ExecArguments(testsupport::ReadFile(entry)),
                      std::vector<std::string>{(folder / "Scrivex.exe").string()});
        }
        EXPECT_TRUE(fs::is_regular_file(folder / "scrivex.svg"));
        if (c.desktop) {
            EXPECT_EQ(fs::status(desktopEntry).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
        }

        // The installed uninstaller runs from a temporary copy, as before a reinstallation.
        const fs::path copy = work / "Scrivex_un_asa.exe";
        fs::copy_file(folder / "uninst.ep", copy);
        EventLog uninstallLog;
        {
            UnInstaller uninstaller(uninstallLog.Callback(), Wide(copy), Wide(folder));
            uninstaller.Start();
        }
        ASSERT_EQ(uninstallLog.Events().back(), (Event{5003, 0, L""}));
        EXPECT_FALSE(fs::exists(menuEntry));
        EXPECT_FALSE(fs::exists(desktopEntry));
        EXPECT_FALSE(fs::exists(folder));
    }
}

TEST_F(ShortcutSwitches, TheUninstallerLeavesEntriesThatAreNotItsOwn) {
    // Another program's entry of the same name, listed in a tampered list: left alone.
    const fs::path folder = testsupport::MakeTempDir("foreign") / "Scrivex";
    const fs::path foreign = fs::path(std::getenv("XDG_DATA_HOME")) / "applications/scrivex.desktop";
    testsupport::WriteFile(foreign, demo::DesktopEntry("/usr/bin/other", "/usr/share/other.svg"));
    testsupport::WriteFile(folder / demo::kShortcutListName, foreign.string() + "\n/etc/passwd\n");
    demo::RemoveShortcuts(folder);
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists("/etc/passwd"));
    EXPECT_FALSE(fs::exists(folder / demo::kShortcutListName));
    fs::remove(foreign);
}

}  // namespace
