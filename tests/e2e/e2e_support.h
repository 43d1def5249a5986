#pragma once
// End-to-end support: the real executables of build/bin run as child processes (demo-server,
// the installer), each in an environment of its own test folder, with bounded waits.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/demo_server_process.h"
#include "tests/support/wait_until.h"

namespace e2e {

namespace fs = std::filesystem;

// The folder of the running test binary: the project's executables lie beside it.
fs::path BinFolder();

// A private "user": HOME, XDG_*, APPDATA, LOCALAPPDATA and TMPDIR below root.
struct UserEnvironment {
    fs::path root;
    explicit UserEnvironment(const fs::path& root);
    std::map<std::string, std::string> Variables() const;
    fs::path RegistryFolder() const { return root / "home/.config/registry"; }
    fs::path AppData() const { return root / "appdata"; }
};

// A child process with its standard output captured into a file.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const fs::path& stdoutFile, const fs::path& stderrFile);
    ~Child();  // kills a child still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    // Waits up to the limit; true with the exit code (or 128 + signal) when it ended.
    bool Wait(std::chrono::milliseconds limit, int& exitCode);
    bool Running();
    void Kill();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// Runs a command to its end (bounded); returns its exit code, -1000 on time-out.
int RunToEnd(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const fs::path& stdoutFile, std::chrono::milliseconds limit = std::chrono::seconds(120));

// Polls the condition every 50 ms (the conditions here start programs or read files) until it
// holds or the limit passes.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit) {
    return testsupport::WaitUntil(condition, limit, std::chrono::milliseconds(50));
}

// demo-server on 127.0.0.1 serving demo-package, with its collector writing records to a file.
// Its standard error goes to "demo-server.log" in the folder.
class DemoServer {
public:
    DemoServer(const fs::path& folder, const std::vector<std::string>& extraArgs = {});
    const std::string& Url() const { return process_->BaseUrl(); }  // "http://127.0.0.1:PORT"
    fs::path RecordsFile() const { return records_; }
    bool Started() const { return process_->Started(); }

private:
    fs::path records_;
    std::unique_ptr<testsupport::DemoServerProcess> process_;
};

// A copy of the installer in its own folder with "OrvaneInstallerConfig.ini" beside it.
fs::path PrepareInstaller(const fs::path& folder, const std::string& iniBody);

std::string ReadText(const fs::path& path);

// True while a process runs a program file from the folder.
bool ProgramRunningFrom(const fs::path& folder);

// A value of the private user's registry store (empty when missing).
std::wstring UserRegistryValue(const UserEnvironment& user, const std::wstring& name);

// --- The virtual display (DISPLAY), through xdotool, xprop and ImageMagick. ---
// xdotool with the arguments; its standard output.
std::string Xdotool(const fs::path& dir, const std::vector<std::string>& args);
// The first visible window with exactly this title ("" when none).
std::string FindWindow(const fs::path& dir, const std::string& title);
void ClickAt(const fs::path& dir, const std::string& window, int x, int y);
// xprop's report of the window's properties.
std::string WindowProperties(const fs::path& dir, const std::string& window);
// Saves the window's picture (ImageMagick's import) as a PNG; false when that failed.
bool SaveWindowPicture(const fs::path& dir, const std::string& window, const fs::path& png,
                       const std::string& crop = "");
// True when a compositing manager holds the screen's compositing selection.
bool CompositorRunning();

// Clicks until the click has had its effect: a window that has just been mapped may not take
// input yet. Once the window is gone, further clicks at it go nowhere.
template <typename Condition>
bool ClickUntil(const fs::path& dir, const std::string& window, int x, int y, Condition done,
                std::chrono::seconds limit = std::chrono::seconds(120)) {
    return WaitUntil(
        [&] {
            ClickAt(dir, window, x, y);
            return WaitUntil(done, std::chrono::seconds(2));
        },
        limit);
}

}  // namespace e2e
