// demo-package: an installation package in miniature. One program with three roles, chosen by
// how it is started:
//   - as "Scrivex.exe" it is the stand-in product: it notes its start in "product-runs.log"
//     beside itself and runs for a short while (-run-ms=N, default 1000), or, with
//     -run-until=FILE, until FILE exists (-run-ms still caps it);
//   - with an argument "_?=<folder>" it is the product's uninstaller ("uninst.ep");
//   - otherwise it is the package: it takes the package command line
//       <package> /S -console=show -version=1.0.0 -adminact=B -authorizationact=B -dsc=B -ssc=B
//       [-inslang="tag"] [extra options] [-instdir="folder"] [/D=folder]
//     installs "Scrivex.exe" and "uninst.ep" (copies of itself), "set.ini" and "config.ini"
//     into the folder, and reports on standard output with the console protocol. -ssc=true
//     puts a desktop entry for the product into the application menu, -dsc=true one onto the
//     user's desktop (tools/demo-uninstaller/shortcuts.h).
//
// Package switches, as extra options on its command line or in the environment variable
// SCRIVEX_DEMO_PACKAGE (separated by ";"):
//   -demo-fail[=F]       State=Fail once the progress reaches F (default 0.5)
//   -demo-error=TEXT     Error=TEXT after the first progress step
//   -demo-message=TEXT   Message=TEXT before the first progress step
//   -demo-encode=VALUE   Encode=VALUE; with a number the following text is written in that
//                        code page (iconv "CP<n>")
//   -demo-nostate        exit without a State= line
//   -demo-exit=N         end with exit status N (after State=Success, unless -demo-nostate)
//   -demo-stderr=BYTES   write that many bytes to standard error first
//   -demo-garbage        write binary bytes and a 100 KB line among the protocol lines
//   -demo-crash          abort in the middle of the installation
//   -demo-hang=MS        stay running that long after State=Success, then write the file
//                        "package-ended" into the folder
//   -demo-delay=MS       pause between progress steps (default 20)
//   -demo-steps=N        number of progress steps (default 5)
//   -demo-override=TEXT  [Uninstall] IsOverride written to set.ini (default "true")
//   -demo-startup=STYLE  StartupStyle= value (default UserStartup)
//   -demo-starturl=URL, -demo-topshow=N, -demo-finishclose=N   the matching protocol lines
#include <iconv.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/profile.h"
#include "platform/utf8.h"
#include "tools/demo-uninstaller/demo_uninstaller.h"
#include "tools/demo-uninstaller/shortcuts.h"

// Makes the package larger than 1 MiB: the single-stream download client refuses smaller
// packages as broken.
__attribute__((used)) static const unsigned char kPadding[1280 * 1024] = {0x53, 0x43, 0x52, 0x56};

namespace {

using demo::TakeOption;
using demo::WriteLine;
namespace fs = std::filesystem;

void Sleep(int milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Returns once the reader of standard output has taken everything written so far (bounded),
// when standard output is a pipe; a file or a terminal has no reader to wait for.
void WaitUntilOutputRead() {
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
    for (int i = 0; i < 3000; ++i) {
        int unread = 0;
        if (ioctl(STDOUT_FILENO, FIONREAD, &unread) != 0 || unread == 0) return;
        Sleep(10);
    }
}

int RunProduct(const std::vector<std::string>& arguments) {
    int runMs = 1000;
    std::string until;
    for (const std::string& argument : arguments) {
        std::string value;
        if (TakeOption(argument, "-run-ms=", value)) runMs = std::atoi(value.c_str());
        if (TakeOption(argument, "-run-until=", value)) until = value;
    }
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        std::ofstream log(self.parent_path() / "product-runs.log", std::ios::app);
        log << "started pid " << getpid() << "\n";
    }
    if (until.empty()) {
        Sleep(runMs);
        return 0;
    }
    // A test holds the product running until it creates the file.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(runMs);
    while (!fs::exists(until, error) && std::chrono::steady_clock::now() < end) Sleep(10);
    return 0;
}

struct Options {
    std::string folder;
    std::string language;
    std::vector<std::string> received;
    bool fail = false;
    double failAt = 0.5;
    std::string error, message, encode, startup = "UserStartup", startUrl, topShow, finishClose;
    std::string override = "true";
    bool noState = false, garbage = false, crash = false;
    bool desktopShortcut = false, quickLaunch = false;
    long stderrBytes = 0;
    int hangMs = 0, delayMs = 20, steps = 5;
    int exitStatus = 0;
};

Options ReadOptions(const std::vector<std::string>& arguments) {
    Options options;
    std::vector<std::string> all(arguments.begin() + 1, arguments.end());
    for (const std::string& extra : demo::EnvironmentSwitches("SCRIVEX_DEMO_PACKAGE")) all.push_back(extra);
    std::string instDir, slashD;
    bool inSlashD = false;
    for (const std::string& argument : all) {
        std::string value;
        if (inSlashD && argument.rfind("-demo-", 0) != 0) {
            slashD += " " + argument;  // /D= is unquoted and takes the rest of the line
            options.received.back() += " " + argument;
            continue;
        }
        inSlashD = false;
        options.received.push_back(argument);
        if (TakeOption(argument, "/D=", value)) {
            slashD = value;
            inSlashD = true;
        } else if (TakeOption(argument, "-instdir=", value)) {
            instDir = value;
        } else if (TakeOption(argument, "-inslang=", value)) {
            options.language = value;
        } else if (TakeOption(argument, "-dsc=", value)) {
            options.desktopShortcut = value == "true";
        } else if (TakeOption(argument, "-ssc=", value)) {
            options.quickLaunch = value == "true";
        } else if (argument == "-demo-fail") {
            options.fail = true;
        } else if (TakeOption(argument, "-demo-fail=", value)) {
            options.fail = true;
            options.failAt = std::atof(value.c_str());
        } else if (TakeOption(argument, "-demo-error=", value)) {
            options.error = value;
        } else if (TakeOption(argument, "-demo-message=", value)) {
            options.message = value;
        } else if (TakeOption(argument, "-demo-encode=", value)) {
            options.encode = value;
        } else if (argument == "-demo-nostate") {
            options.noState = true;
        } else if (TakeOption(argument, "-demo-exit=", value)) {
            options.exitStatus = std::atoi(value.c_str());
        } else if (TakeOption(argument, "-demo-stderr=", value)) {
            options.stderrBytes = std::atol(value.c_str());
        } else if (argument == "-demo-garbage") {
            options.garbage = true;
        } else if (argument == "-demo-crash") {
            options.crash = true;
        } else if (TakeOption(argument, "-demo-hang=", value)) {
            options.hangMs = std::atoi(value.c_str());
        } else if (TakeOption(argument, "-demo-delay=", value)) {
            options.delayMs = std::atoi(value.c_str());
        } else if (TakeOption(argument, "-demo-steps=", value)) {
            options.steps = std::max(1, std::atoi(value.c_str()));
        } else if (TakeOption(argument, "-demo-override=", value)) {
            options.override = value;
        } else if (TakeOption(argument, "-demo-startup=", value)) {
            options.startup = value;
        } else if (TakeOption(argument, "-demo-starturl=", value)) {
            options.startUrl = value;
        } else if (TakeOption(argument, "-demo-topshow=", value)) {
            options.topShow = value;
        } else if (TakeOption(argument, "-demo-finishclose=", value)) {
            options.finishClose = value;
        }
    }
    options.folder = !instDir.empty() ? instDir : slashD;
    return options;
}

// A protocol line in the code page the package announced with Encode=<number>.
std::string Encoded(const std::string& utf8, const std::string& encode) {
    if (encode.empty() || encode.find_first_not_of("0123456789") != std::string::npos) return utf8;
    iconv_t cd = iconv_open(("CP" + encode).c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;
    std::string out(utf8.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (result == static_cast<std::size_t>(-1)) return utf8;
    out.resize(out.size() - outLeft);
    return out;
}

bool CopySelf(const fs::path& target) {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return false;
    if (fs::equivalent(self, target, error)) return true;
    fs::path staging = target;
    staging += ".new";
    fs::copy_file(self, staging, fs::copy_options::overwrite_existing, error);
    if (error) return false;
    fs::permissions(staging, fs::perms(0755), fs::perm_options::replace, error);
    fs::rename(staging, target, error);
    return !error;
}

int RunPackage(const std::vector<std::string>& arguments) {
    const Options options = ReadOptions(arguments);
    if (options.stderrBytes > 0) {
        const std::string chunk(4096, 'e');
        for (long left = options.stderrBytes; left > 0; left -= 4096) {
            if (write(STDERR_FILENO, chunk.data(), static_cast<std::size_t>(std::min(left, 4096L))) <= 0)
                break;
        }
    }
    auto say = [&](const std::string& line) { WriteLine(Encoded(line, options.encode)); };

    WriteLine("Encode=" + (options.encode.empty() ? std::string("UTF8") : options.encode));
    // The installer decodes each read of the output on its own, with the code page known
    // before that read: the announcement must arrive in a read of its own.
    WaitUntilOutputRead();
    say("InstallVersion=1.7.9");
    if (!options.message.empty()) say("Message=" + options.message);
    if (options.folder.empty()) {
        say("Error=没有安装目录");
        return 2;
    }
    const fs::path folder(options.folder);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        say("Error=无法创建安装目录 " + options.folder);
        return 2;
    }

    for (int step = 1; step <= options.steps; ++step) {
        Sleep(options.delayMs);
        const double progress = static_cast<double>(step) / (options.steps + 1);
        say("Progress=" + std::to_string(progress));
        if (step == 1 && options.garbage) {
            const char binary[] = {'\x01', '\xff', '\xfe', '\x80', '\n', 'x', '\0', 'y', '\n'};
            (void)!write(STDOUT_FILENO, binary, sizeof binary);
            WriteLine("Message=" + std::string(100 * 1024, 'g'));
            Sleep(options.delayMs);
        }
        if (step == 1 && !options.error.empty()) {
            say("Error=" + options.error);
            return 3;
        }
        if (options.fail && progress >= options.failAt) {
            say("State=Fail");
            return 1;
        }
        if (options.crash && step * 2 >= options.steps) std::abort();
        if (step == (options.steps + 1) / 2) {
            if (!CopySelf(folder / "Scrivex.exe") || !CopySelf(folder / "uninst.ep")) {
                say("Error=无法写入安装目录 " + options.folder);
                return 4;
            }
            const std::wstring setIni = platform::Utf8ToWide((folder / "set.ini").string());
            platform::WriteProfileString(L"Uninstall", L"IsOverride", platform::Utf8ToWide(options.override),
                                         setIni);
            if (!options.language.empty()) {
                platform::WriteProfileString(L"Install", L"Language", platform::Utf8ToWide(options.language),
                                             platform::Utf8ToWide((folder / "config.ini").string()));
            }
            if (!demo::WriteShortcuts(folder, options.desktopShortcut, options.quickLaunch))
                say("Message=无法创建快捷方式");
            std::ofstream received(folder / "package-args.txt", std::ios::trunc);
            for (const std::string& argument : options.received) received << argument << "\n";
        }
    }

    say("InstPath=" + options.folder);
    say("ExePath=" + (folder / "Scrivex.exe").string());
    say("UninstExePath=" + (folder / "uninst.ep").string());
    say("UninstEp=" + (folder / "uninst.ep").string());
    say("StartupStyle=" + options.startup);
    if (!options.startUrl.empty()) say("StartUrl=" + options.startUrl);
    if (!options.topShow.empty()) say("TopShowDetention=" + options.topShow);
    if (!options.finishClose.empty()) say("FinsihCloseDetention=" + options.finishClose);
    say("Progress=1");
    if (!options.noState) say("State=Success");
    if (options.hangMs > 0) {
        Sleep(options.hangMs);
        std::ofstream(folder / "package-ended") << "hang over\n";
    }
    return options.exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error && self.filename() == "Scrivex.exe") return RunProduct(arguments);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i].rfind("_?=", 0) == 0) return demo::RunUninstaller(arguments);
    }
    return RunPackage(arguments);
}
