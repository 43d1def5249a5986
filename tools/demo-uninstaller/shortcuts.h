#pragma once
// The stand-in product's shortcuts, owned by its package: a desktop entry (a freedesktop
// ".desktop" file) for the product in the user's application menu (the package's quick-launch
// switch, -ssc) and on the user's desktop (-dsc). The package writes them and lists them in the
// installation folder; the uninstaller removes exactly what is listed there.
#include <filesystem>
#include <string>

namespace demo {

// The entry's file name in both places.
constexpr const char* kShortcutFileName = "scrivex.desktop";
// The icon the package installs into the installation folder, and the list of written entries.
constexpr const char* kProductIconName = "scrivex.svg";
constexpr const char* kShortcutListName = "shortcuts.list";

// "$XDG_DATA_HOME/applications", else "~/.local/share/applications".
std::filesystem::path ApplicationsFolder();
// The desktop folder as `xdg-user-dir DESKTOP` names it, else "~/Desktop".
std::filesystem::path DesktopFolder();

// The desktop entry text for the product installed at exe with the given icon; empty when a
// path cannot be written into an entry (a line break in it).
std::string DesktopEntry(const std::filesystem::path& exe, const std::filesystem::path& icon);

// Removes what an earlier run listed in folder, installs the icon into folder and writes the entries the
// switches ask for, listing each in folder/shortcuts.list. The desktop's copy is made executable (and marked
// trusted when a GNOME session is running), as desktops require before they start an entry from there. False
// when an entry asked for could not be written.
bool WriteShortcuts(const std::filesystem::path& folder, bool desktop, bool quickLaunch);

// Removes the entries listed in folder/shortcuts.list that still start this installation's
// product, then the list and the icon.
void RemoveShortcuts(const std::filesystem::path& folder);

}  // namespace demo
