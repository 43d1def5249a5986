#include "tools/demo-uninstaller/shortcuts.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace demo {

namespace fs = std::filesystem;

namespace {

// The product's icon: a page with three lines of writing and a pen stroke, drawn at any size.
constexpr const char* kProductIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <rect x="10" y="6" width="40" height="52" rx="4" fill="#ffffff" stroke="#2a6fdb" stroke-width="3"/>
  <path d="M18 20h24M18 30h24M18 40h14" stroke="#2a6fdb" stroke-width="3" stroke-linecap="round"/>
  <path d="M40 50l14-14 4 4-14 14h-4z" fill="#f2a33a"/>
</svg>
)";

// What is read back (a tool's answer, an entry before removing it) is small; a larger file is
// not one of ours.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;
constexpr std::size_t kMaxListedEntries = 16;

fs::path Home() {
    const char* home = std::getenv("HOME");
    return home && *home ? fs::path(home) : fs::path("/tmp");
}

// Runs a program found on PATH with standard input and error on /dev/null (the package's own
// standard output is the installer's protocol channel and must stay clean). Its standard
// output goes to *output when given, else to /dev/null. Returns its exit status, -1 when it
// could not be started.
int RunProgram(const std::vector<std::string>& argv, std::string* output) {
    int pipeFds[2] = {-1, -1};
    if (output && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (output)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        close(pipeFds[1]);
        if (spawned == 0) {
            char buffer[4096];
            ssize_t n;
            while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 && output->size() < kMaxEntryBytes)
                output->append(buffer, static_cast<std::size_t>(n));
        }
        close(pipeFds[0]);
    }
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ValidUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t extra = c < 0x80           ? 0
                                  : (c >> 5) == 0x6  ? 1
                                  : (c >> 4) == 0xe  ? 2
                                  : (c >> 3) == 0x1e ? 3
                                                     : 9;
        if (extra == 9 || i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        i += 1 + extra;
    }
    return true;
}

// A value of type string: backslash and the control characters escaped.
std::string EscapeString(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

// One Exec argument, always quoted: inside the quotes ", `, $ and \ take a backslash, "%" is
// doubled (it starts a field code), and then the whole is escaped as a string value.
std::string QuoteExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return EscapeString(quoted);
}

std::vector<fs::path> ListedEntries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::ifstream list(folder / kShortcutListName);
    std::string line;
    while (entries.size() < kMaxListedEntries && std::getline(list, line))
        if (!line.empty()) entries.emplace_back(line);
    return entries;
}

std::string ReadSmallFile(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > kMaxEntryBytes) return {};
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteEntry(const fs::path& target, const std::string& text, fs::perms mode) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    fs::path staging = target;
    staging += ".new";
    {
        std::ofstream out(staging, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    fs::permissions(staging, mode, fs::perm_options::replace, error);
    fs::rename(staging, target, error);
    if (error) fs::remove(staging, error);
    return fs::is_regular_file(target);
}

// GNOME's desktop starts an entry on the desktop only when the file is executable and carries
// the "trusted" mark in the session's file metadata. Best effort: without a session there is
// nothing to ask, and the entry stays usable from the application menu.
void MarkTrusted(const fs::path& entry) {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!desktop || std::string(desktop).find("GNOME") == std::string::npos || !bus || !*bus) return;
    RunProgram({"gio", "set", "-t", "string", entry.string(), "metadata::trusted", "true"}, nullptr);
}

}  // namespace

fs::path ApplicationsFolder() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const fs::path base = dataHome && *dataHome == '/' ? fs::path(dataHome) : Home() / ".local/share";
    return base / "applications";
}

fs::path DesktopFolder() {
    std::string answer;
    if (RunProgram({"xdg-user-dir", "DESKTOP"}, &answer) == 0) {
        while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
        if (!answer.empty() && answer[0] == '/') return answer;
    }
    return Home() / "Desktop";
}

std::string DesktopEntry(const fs::path& exe, const fs::path& icon) {
    for (const std::string& path : {exe.string(), icon.string()}) {
        if (path.find_first_of("\r\n") != std::string::npos || !ValidUtf8(path)) return {};
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=Scrivex\n"
           "Comment=Start Scrivex\n"
           "TryExec=" +
           EscapeString(exe.string()) +
           "\n"
           "Exec=" +
           QuoteExecArgument(exe.string()) +
           "\n"
           "Icon=" +
           EscapeString(icon.string()) +
           "\n"
           "Terminal=false\n"
           "Categories=Office;\n";
}

bool WriteShortcuts(const fs::path& folder, bool desktop, bool quickLaunch) {
    // A reinstallation over this folder replaces the entries of the last one: a box now
    // unticked takes its entry away.
    RemoveShortcuts(folder);
    const fs::path icon = folder / kProductIconName;
    std::ofstream(icon, std::ios::binary | std::ios::trunc) << kProductIcon;
    const std::string entry = DesktopEntry(folder / "Scrivex.exe", icon);
    std::ofstream list(folder / kShortcutListName, std::ios::trunc);
    bool ok = true;
    if (quickLaunch) {
        const fs::path target = ApplicationsFolder() / kShortcutFileName;
        if (!entry.empty() && WriteEntry(target, entry, fs::perms(0644)))
            list << target.string() << "\n";
        else
            ok = false;
    }
    if (desktop) {
        const fs::path target = DesktopFolder() / kShortcutFileName;
        if (!entry.empty() && WriteEntry(target, entry, fs::perms(0755))) {
            list << target.string() << "\n";
            MarkTrusted(target);
        } else {
            ok = false;
        }
    }
    return ok && list.flush();
}

void RemoveShortcuts(const fs::path& folder) {
    const std::string exec = "\nExec=" + QuoteExecArgument((folder / "Scrivex.exe").string()) + "\n";
    std::error_code error;
    for (const fs::path& entry : ListedEntries(folder)) {
        if (entry.filename() != kShortcutFileName) continue;
        if (ReadSmallFile(entry).find(exec) != std::string::npos) fs::remove(entry, error);
    }
    fs::remove(folder / kShortcutListName, error);
    fs::remove(folder / kProductIconName, error);
}

}  // namespace demo
