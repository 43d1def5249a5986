/*
 * Implements the end-to-end helpers: child processes, a private user's folders, the demo server,
 * installer copies, registry reads and driving the X display. Every external tool runs through
 * RunToEnd, which wraps a Child whose standard output and error go to files; ReadText then returns
 * what was captured. The X helpers reuse fixed scratch files in the test folder ("xdotool.out",
 * "xprop.out", "import.out"), so each call overwrites the last and its output is read straight
 * after. A Child records its exit status once reaped; Running, Wait and Kill all depend on that
 * state.
 */
#include "tests/e2e/e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/registry_store.h"
#include "tests/support/scoped_env.h"

// Last: Xlib defines macros (None, Status, True) that other headers must not see.
#include <X11/Xlib.h>

extern char** environ;

namespace e2e {

// On failure the link reads as an empty path, so the result is empty too.
fs::path BinFolder() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

UserEnvironment::UserEnvironment(const fs::path& r) : root(r) {
    for (const char* sub :
         {"home/.config", "home/.local/share", "home/.cache", "run", "appdata", "localappdata", "tmp"}) {
        fs::create_directories(root / sub);
    }
    // XDG_RUNTIME_DIR must be private to its owner (mode 0700); a looser folder may be rejected by
    // desktop libraries.
    fs::permissions(root / "run", fs::perms::owner_all);
}

std::map<std::string, std::string> UserEnvironment::Variables() const {
    return {{"HOME", (root / "home").string()},
            {"XDG_CONFIG_HOME", (root / "home/.config").string()},
            {"XDG_DATA_HOME", (root / "home/.local/share").string()},
            {"XDG_CACHE_HOME", (root / "home/.cache").string()},
            {"XDG_RUNTIME_DIR", (root / "run").string()},
            {"APPDATA", (root / "appdata").string()},
            {"LOCALAPPDATA", (root / "localappdata").string()},
            {"TMPDIR", (root / "tmp").string()},
            // Sanitizer builds: the desktop libraries' start-up allocations are not ours.
            {"LSAN_OPTIONS", "suppressions=" SCRIVEX_E2E_SOURCE_DIR "/lsan-gtk.supp:print_suppressions=0"}};
}

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const fs::path& stdoutFile, const fs::path& stderrFile) {
    // Everything the child needs is prepared before fork: the child only calls async-signal-safe
    // functions.
    std::map<std::string, std::string> merged;
    // The caller's environment comes first and `env` overrides it by name: HOME=/a in environ and
    // HOME=/b in env gives HOME=/b. The map also drops duplicate names.
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // execve takes non-const pointers, hence the copies; neither vector grows after its pointers
    // are taken, so they stay valid until execve.
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy) args.push_back(s.data());
    args.push_back(nullptr);
    // O_CLOEXEC keeps these descriptors out of other processes; dup2 in the child clears the flag
    // on 0, 1 and 2, so only those survive exec.
    int out = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);

    pid_ = fork();
    if (pid_ == 0) {
        // A process group of its own lets Kill signal the child together with everything it
        // started.
        setpgid(0, 0);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // No PATH search: argv[0] must be a full path. If exec fails, the child exits with 127.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The child holds its own copies, so the parent's are closed.
    close(out);
    close(err);
    close(in);
}

Child::~Child() {
    if (Running()) Kill();
}

// Reaping here stores the status in status_, which Wait decodes later.
bool Child::Running() {
    if (pid_ <= 0 || reaped_) return false;
    pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) reaped_ = true;
    return !reaped_;
}

bool Child::Wait(std::chrono::milliseconds limit, int& exitCode) {
    if (!WaitUntil([this] { return !Running(); }, limit)) return false;
    if (WIFEXITED(status_)) {
        // The cast maps exit codes 128 to 255 to negatives: exit 255 gives -1.
        exitCode = static_cast<signed char>(WEXITSTATUS(status_));
    } else {
        // A signal death reports 128 plus the signal: SIGKILL (9) gives 137.
        exitCode = 128 + WTERMSIG(status_);
    }
    return true;
}

void Child::Kill() {
    if (pid_ <= 0 || reaped_) return;
    // The group and then the pid itself, in case the child had not yet called setpgid; the
    // blocking waitpid then reaps it.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    reaped_ = true;
}

int RunToEnd(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const fs::path& stdoutFile, std::chrono::milliseconds limit) {
    // Standard error lands beside the output: "wm.out" gives "wm.out.err".
    fs::path errFile = stdoutFile;
    errFile += ".err";
    Child child(argv, env, stdoutFile, errFile);
    int code = 0;
    if (!child.Wait(limit, code)) {
        child.Kill();
        // -1000 lies outside every exit code Wait can report, so it can only mean a time-out.
        return -1000;
    }
    return code;
}

DemoServer::DemoServer(const fs::path& folder, const std::vector<std::string>& extraArgs) {
    fs::create_directories(folder);
    records_ = folder / "collector.jsonl";
    std::vector<std::string> args = {"--package", (BinFolder() / "demo-package").string(), "--records",
                                     records_.string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    process_ = std::make_unique<testsupport::DemoServerProcess>(BinFolder() / "demo-server", args,
                                                                folder / "demo-server.log");
}

fs::path PrepareInstaller(const fs::path& folder, const std::string& iniBody) {
    fs::create_directories(folder);
    const fs::path installer = folder / "scrivex-installer";
    fs::copy_file(BinFolder() / "scrivex-installer", installer, fs::copy_options::overwrite_existing);
    // The temporary stream closes at the end of this statement, so the configuration file is
    // complete before the installer is started.
    std::ofstream(folder / "OrvaneInstallerConfig.ini") << iniBody;
    return installer;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool ProgramRunningFrom(const fs::path& folder) {
    std::error_code ec;
    // Entries whose exe link cannot be read are skipped; if /proc cannot be listed, the loop has
    // nothing to visit and the result is false.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::error_code linkError;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
        if (!linkError && exe.parent_path() == folder) return true;
    }
    return false;
}

std::wstring UserRegistryValue(const UserEnvironment& user, const std::wstring& name) {
    // Pointing the configuration folder at the private user makes the read land in that user's
    // store.
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", (user.root / "home/.config").string());
    uint32_t type = 0;
    std::wstring data;
    if (!platform::RegistryReadValue(L"Software\\OrvaneSoft\\Scrivex", name, type, data)) data.clear();
    return data;
}

std::string Xdotool(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path out = dir / "xdotool.out";
    // The exit code is ignored; the caller gets whatever xdotool printed, which is empty if it
    // failed.
    RunToEnd(argv, {}, out, std::chrono::seconds(20));
    return ReadText(out);
}

std::string FindWindow(const fs::path& dir, const std::string& title) {
    // Anchors make the title match exactly. With several matches the first line is taken; with
    // none the output is empty and so is the result.
    std::string id = Xdotool(dir, {"search", "--onlyvisible", "--name", "^" + title + "$"});
    const auto end = id.find('\n');
    return end == std::string::npos ? id : id.substr(0, end);
}

void ClickAt(const fs::path& dir, const std::string& window, int x, int y) {
    Xdotool(dir, {"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    Xdotool(dir, {"click", "1"});
}

std::string WindowProperties(const fs::path& dir, const std::string& window) {
    const fs::path out = dir / "xprop.out";
    RunToEnd({"/usr/bin/xprop", "-id", window}, {}, out, std::chrono::seconds(20));
    return ReadText(out);
}

bool SaveWindowPicture(const fs::path& dir, const std::string& window, const fs::path& png,
                       const std::string& crop) {
    std::vector<std::string> argv = {"/usr/bin/import", "-window", window};
    // The crop is WIDTHxHEIGHT+X+Y in window pixels, e.g. "200x46+200+217".
    if (!crop.empty()) argv.insert(argv.end(), {"-crop", crop});
    argv.push_back(png.string());
    return RunToEnd(argv, {}, dir / "import.out", std::chrono::seconds(30)) == 0 && fs::exists(png);
}

bool CompositorRunning() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    // One connection for each call. The selection name carries the screen number: screen 0 gives
    // "_NET_WM_CM_S0". With no display the result is false.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const bool owned = XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != None;
    XCloseDisplay(display);
    return owned;
}

}  // namespace e2e
