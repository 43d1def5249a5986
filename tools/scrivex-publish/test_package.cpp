/*
 * Tests a package the way the installer runs it. The package is staged for a scratch install
 * folder and run by the installer's own runner. Each output line is printed with what a second
 * parser of the same kind, never started, makes of it. The verdict comes from the runner's first
 * deciding event. When the run installs and uninstalling was asked for, the recorded uninstaller
 * is copied out and run, and any file left in the folder fails it. Lines the parser ignores or
 * does not know count as warnings, with a close key suggested for misspellings. The scratch folder
 * is removed only when the test passes with an uninstall.
 */
#include "tools/scrivex-publish/test_package.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <system_error>
#include <vector>

#include "download/event_codes.h"
#include "install/console_protocol.h"
#include "install/download_installer.h"
#include "install/install_records.h"
#include "install/install_session.h"
#include "install/installer.h"
#include "install/uninstaller.h"
#include "utils/folders.h"
#include "utils/text.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kShownLineChars = 160;  // an output line is shown up to this length
constexpr std::size_t kShownLeftovers = 20;   // files left behind that are named one by one

// The arguments of one event callback, kept in the order they arrive.
struct Event {
    int32_t code;
    double value;
    std::wstring text;
};
using Events = std::vector<Event>;

// Conversion in both directions goes through UTF-8.
std::string Narrow(const std::wstring& text) {
    return Utils::ToNarrow(text, Utils::kCodePageUtf8);
}

std::wstring Wide(const std::string& text) {
    return Utils::ToWide(text, Utils::kCodePageUtf8);
}

// The keys each parser acts on ("Key=" at the start of a line).
const std::vector<std::string> kPackageKeys = {"Encode",
                                               "Progress",
                                               "Message",
                                               "InstPath",
                                               "ExePath",
                                               "StartExe",
                                               "UninstEp",
                                               "UninstExePath",
                                               "UninstExe",
                                               "StartupStyle",
                                               "StartUrl",
                                               "TopShowDetention",
                                               "FinsihCloseDetention",
                                               "InstallVersion",
                                               "State",
                                               "Error"};
// An uninstaller's output is checked against this shorter list, so a line with a package-only key
// that the uninstaller parser ignores is reported as unknown.
const std::vector<std::string> kUninstallerKeys = {"Encode", "Progress", "Error", "State"};

// Case-insensitive Levenshtein distance kept in one row: row[j] holds the distance from a's first
// i characters to b's first j, and `diagonal` keeps the previous row's value at j-1. Example:
// Progres against Progress gives 1, and progress against Progress gives 0.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The key of a "Key=value" line: letters, digits and underscores before the first "=";
// empty when the line has no such key.
std::string KeyOf(const std::string& line) {
    // Example: "Progress=0.5" gives Progress; "=x" and "a b=c" give an empty key.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) return {};
    for (std::size_t i = 0; i < equals; ++i)
        if (!std::isalnum(static_cast<unsigned char>(line[i])) && line[i] != '_') return {};
    return line.substr(0, equals);
}

// What an event means to the installer, in a publisher's words.
std::string Meaning(const Event& event) {
    char number[64];
    // %g prints 0.5 as "0.5" and 1500 as "1500".
    std::snprintf(number, sizeof number, "%g", event.value);
    const std::string text = Narrow(event.text);
    switch (event.code) {
        case IST_CODE_PROGRESS:
            return std::string("installed fraction ") + number;
        case IST_CODE_MESSAGE:
            return "a message shown to the user: " + text;
        case IST_CODE_INSTPATH:
            return "the installed folder: " + text;
        case IST_CODE_EXEPATH:
            return "the product's executable (opened at the end): " + text;
        case IST_CODE_UNINSTEP:
            return "the uninstaller, recorded for the next upgrade: " + text;
        case IST_CODE_UNINSTEXE:
            return "an uninstaller path, reported only (nothing acts on it; UninstEp= is recorded)";
        case IST_CODE_STARTURL:
            return "a web page opened with the product: " + text;
        case IST_CODE_STARTUPSTYLE:
            // A value of 1 or 2 picks its wording; any other value means not opened.
            return event.value == 1   ? "the product is opened at once"
                   : event.value == 2 ? "the product is opened by the finish button"
                                      : "the product is not opened";
        case IST_CODE_TOPSHOW:
            return std::string("after success the window comes to the front after ") + number + " ms";
        case IST_CODE_FINISHCLOSE:
            return std::string("after success the window closes after ") + number + " ms";
        case INSTALL_SUCCESS:
            return "the deciding line: installed";
        case IST_CODE_FAIL:
        case UNIST_CODE_ERROR:
            return "the deciding line: failed: " + text;
        case UNIST_CODE_PROGRESS:
            return std::string("uninstalled fraction ") + number;
        case UNIST_CODE_SUCCESS:
            return "the deciding line: uninstalled";
        default:
            return text;
    }
}

// Prints each output line of a run with what the runner's parser makes of it. The meaning
// comes from a second parser of the runner's own kind, fed the same lines as the runner's:
// the events it sends for a line are what the installer does with that line.
class Commentary {
public:
    Commentary(FILE* out, package_run::OutputParser& shadow, Events& shadowEvents,
               const std::vector<std::string>& keys)
        : out_(out), shadow_(shadow), shadowEvents_(shadowEvents), keys_(keys) {}

    // The tap captures `this`, so the Commentary must outlive the runner it is given to. Both
    // callers ensure this by resetting the runner while the Commentary still exists.
    package_run::LineTap Tap() {
        return [this](const std::string& line, bool afterOutcome) { Take(line, afterOutcome); };
    }
    int Warnings() const { return warnings_; }

private:
    void Take(const std::string& raw, bool afterOutcome) {
        // Decoding with the shadow's current code page makes an earlier Encode= line apply to the
        // lines after it, as in the runner's own parser.
        const std::wstring text = console_protocol::DecodeBlock(raw.data(), raw.size(), shadow_.CodePage());
        std::string line = Narrow(text);
        // A trailing carriage return from CRLF output is dropped before printing and key matching.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        fprintf(out_, "  | %s%s\n", line.substr(0, kShownLineChars).c_str(),
                line.size() > kShownLineChars ? "..." : "");
        // Lines after the deciding line are not fed to the shadow either, so its state stays the
        // same as the runner's.
        if (afterOutcome) {
            Warn("after the deciding line: read and dropped, never parsed");
            return;
        }
        // Cleared first, so the events recorded during this Parse call are this line's alone.
        shadowEvents_.clear();
        shadow_.Parse(text);
        for (const Event& event : shadowEvents_)
            fprintf(out_, "      -> %s (%d): %s\n", EngineEventName(event.code), event.code,
                    Meaning(event).c_str());
        // Only lines that gave no event are explained further.
        if (shadowEvents_.empty()) ExplainSilentLine(line);
    }

    // A line the parser sent no event for.
    void ExplainSilentLine(const std::string& line) {
        const std::string key = KeyOf(line);
        if (key.empty()) {
            fprintf(out_, "      -> %s\n",
                    line.empty() ? "empty line: ignored" : "not a protocol line: ignored");
        } else if (key == "Encode") {
            // Encode= sends no event but changes the code page, which is read back here after
            // parsing.
            fprintf(out_, "      -> the lines that follow are decoded in code page %u\n", shadow_.CodePage());
        } else if (key == "InstallVersion") {
            fprintf(out_, "      -> the package's version, reported with the analytics\n");
        } else if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) {
            Warn(key == "State" ? "State= takes Success or Fail: this value is ignored" : "ignored");
        } else {
            std::string hint;
            // The first key in list order within two edits is suggested; e.g. Progres= suggests
            // Progress=.
            for (const std::string& known : keys_)
                if (hint.empty() && EditDistance(key, known) <= 2) hint = " (did you mean " + known + "=?)";
            Warn("unknown key " + key + "=: the installer ignores this line" + hint);
        }
    }

    void Warn(const std::string& what) {
        ++warnings_;
        fprintf(out_, "      !  %s\n", what.c_str());
    }

    FILE* out_;
    package_run::OutputParser& shadow_;
    Events& shadowEvents_;
    const std::vector<std::string>& keys_;
    int warnings_ = 0;
};

// The callback holds a reference to `events`, which must outlive whatever holds the callback.
InstallEventCallback Recorder(Events& events) {
    return [&events](int32_t code, double value, const std::wstring& text) {
        events.push_back({code, value, text});
    };
}

// The first event of the run among the deciding ones: how the runner's owner saw it end.
const Event* Decision(const Events& events, std::initializer_list<int32_t> codes) {
    // The earliest match wins; any deciding event after it is ignored.
    for (const Event& event : events)
        if (std::find(codes.begin(), codes.end(), event.code) != codes.end()) return &event;
    return nullptr;
}

// The last text the run reported with the code, or empty.
std::wstring LastReported(const Events& events, int32_t code) {
    std::wstring text;
    // Each later report overrides an earlier one.
    for (const Event& event : events)
        if (event.code == code) text = event.text;
    return text;
}

// What the installer learnt from a package run.
struct Installation {
    bool installed = false;
    std::wstring folder;       // the folder it records as installed
    std::wstring uninstaller;  // the reported uninstaller ("UninstEp="), may be empty
    std::wstring executable;   // the reported product executable, may be empty
};

// "<what> verdict: <done>" or "<what> verdict: FAILED: <reason>", from the deciding event.
void PrintVerdict(FILE* out, const char* what, const char* done, const Event* decision, bool success) {
    // No deciding event at all counts as a failure with its own wording.
    if (!decision) {
        fprintf(out, "%s verdict: FAILED (no deciding event)\n", what);
    } else if (success) {
        // A success event with value 1 is printed as an exit with status 0 and no State= line.
        fprintf(out, "%s verdict: %s%s\n", what, done,
                decision->value == 1 ? " (no State= line: the child exited with status 0)" : "");
    } else {
        const std::string text = Narrow(decision->text);
        // The reason text comes first; without it, the value picks the message: 2 for a start
        // failure, 1000 for Error= with no reason.
        fprintf(out, "%s verdict: FAILED: %s\n", what,
                !text.empty()             ? text.c_str()
                : decision->value == 2    ? "it could not be started"
                : decision->value == 1000 ? "Error= without a reason"
                                          : "State=Fail");
    }
}

// Stages the package where the installer puts it for the folder, runs it with the installer's
// runner and prints the commentary and the verdict.
Installation RunPackage(const std::wstring& package, const std::wstring& folder, FILE* out, int& warnings) {
    Installation result;
    result.folder = folder;
    // The package is copied to the path the installer stages at for this folder, replacing any
    // copy from an earlier run.
    const std::wstring staged = CDownloadInstaller::StagedPackagePath(folder, L"");
    std::error_code error;
    fs::copy_file(Utils::ToFsPath(package), Utils::ToFsPath(staged), fs::copy_options::overwrite_existing,
                  error);
    if (error) {
        fprintf(out, "install verdict: FAILED: the package cannot be staged at %s: %s\n",
                Narrow(staged).c_str(), error.message().c_str());
        return result;
    }
    InstallChoices choices;
    choices.installFolder = folder;
    const AdminRights rights = QueryAdminRights();
    choices.consoleUserAdmin = rights.consoleUserAdmin;
    choices.processRights = rights.runAsAdmin;

    Events events, shadowEvents;
    // The shadow gets an empty command line and default choices; it only parses the lines
    // Commentary feeds it and is never started.
    CInstaller shadow(Recorder(shadowEvents), L"", {});
    Commentary commentary(out, shadow, shadowEvents, kPackageKeys);
    // The staged path is quoted so that a path with spaces stays one argument.
    auto installer = std::make_unique<CInstaller>(Recorder(events), L"\"" + staged + L"\"", choices);
    installer->SetLineTap(commentary.Tap());
    fprintf(out, "command line: %s\noutput:\n", Narrow(installer->BuildCommandLine()).c_str());
    installer->Start();
    installer.reset();  // waits for the run to end

    // As the installer: the package goes once its run has ended.
    fs::remove(Utils::ToFsPath(staged), error);
    // `error` is reused and not checked here, so failures to clean up do not change the verdict.
    const fs::path staging = Utils::ToFsPath(staged).parent_path();
    // Only a parent folder whose name ends in ".download" is removed; fs::remove fails on a
    // non-empty folder and leaves it.
    if (staging.filename().string().ends_with(".download")) fs::remove(staging, error);  // when empty
    // Warnings are added only after the run has ended and the tap has seen every line.
    warnings += commentary.Warnings();
    const Event* decision = Decision(events, {INSTALL_SUCCESS, IST_CODE_FAIL});
    result.installed = decision && decision->code == INSTALL_SUCCESS;
    PrintVerdict(out, "install", "installed", decision, result.installed);
    const std::wstring reportedFolder = LastReported(events, IST_CODE_INSTPATH);
    // A reported InstPath= replaces the requested folder only as AcceptInstallPath returns it;
    // when the result differs, the note below is printed.
    if (!reportedFolder.empty()) result.folder = AcceptInstallPath(reportedFolder, folder);
    if (!reportedFolder.empty() && result.folder != reportedFolder)
        fprintf(out, "  note: InstPath= %s is not taken (missing, relative or outside the /D= folder)\n",
                Narrow(reportedFolder).c_str());
    // Both stay empty when the package never reported them.
    result.uninstaller = LastReported(events, IST_CODE_UNINSTEP);
    result.executable = LastReported(events, IST_CODE_EXEPATH);
    return result;
}

// Every file (anything but a folder) still below the folder, and the product executable when
// it is still there.
std::vector<std::string> Leftovers(const Installation& installation) {
    std::vector<std::string> files;
    std::error_code error;
    const fs::path folder = Utils::ToFsPath(installation.folder);
    // An error opening or walking the tree ends the loop, so a folder that is gone yields no
    // files.
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::end(it);
         it.increment(error)) {
        // is_directory follows links, so a link to a folder is listed as a file too.
        if (!it->is_directory(error) || it->is_symlink(error)) files.push_back(it->path().string());
    }
    const fs::path executable = Utils::ToFsPath(installation.executable);
    // symlink_status makes a dangling link count as present; the executable is added only when the
    // walk has not listed it, e.g. when it lies outside the folder.
    if (!installation.executable.empty() && fs::exists(fs::symlink_status(executable, error)) &&
        std::find(files.begin(), files.end(), executable.string()) == files.end())
        files.push_back(executable.string());
    return files;
}

// Runs the uninstaller the installer would record, as an upgrade runs it, and checks that the
// installation is gone.
bool RunUninstaller(const Installation& installation, FILE* out, int& warnings) {
    // The record: the reported uninstaller when it exists, else uninst.ep in the folder.
    std::wstring original = installation.uninstaller;
    // A recorded path that no longer exists falls back to uninst.ep in the folder.
    if (original.empty() || !Utils::FileExists(original))
        original = Utils::JoinPath(installation.folder, L"uninst.ep");
    if (!Utils::FileExists(original)) {
        fprintf(out,
                "uninstall verdict: FAILED: no uninstaller (neither UninstEp= nor %s): an upgrade "
                "would install over this installation without removing it\n",
                Narrow(original).c_str());
        return false;
    }
    // The uninstaller is run from a copy in the temporary folder, and that copy is removed after
    // the run.
    const std::wstring copy = CDownloadInstaller::TemporaryUninstallerPath();
    std::error_code error;
    if (!copy.empty())
        fs::copy_file(Utils::ToFsPath(original), Utils::ToFsPath(copy), fs::copy_options::overwrite_existing,
                      error);
    if (copy.empty() || error) {
        fprintf(out, "uninstall verdict: FAILED: the uninstaller cannot be copied to the temporary folder\n");
        return false;
    }
    Events events, shadowEvents;
    // Like the install shadow, this one only parses and is never started.
    UnInstaller shadow(Recorder(shadowEvents), L"", L"");
    Commentary commentary(out, shadow, shadowEvents, kUninstallerKeys);
    // The folder handed over is the original uninstaller's own folder, which may differ from the
    // installation folder.
    const std::wstring oldFolder = Wide(Utils::ToFsPath(original).parent_path().string());
    auto uninstaller = std::make_unique<UnInstaller>(Recorder(events), copy, oldFolder);
    uninstaller->SetLineTap(commentary.Tap());
    fprintf(out, "\nuninstaller: %s, run from its copy\ncommand line: %s\noutput:\n",
            Narrow(original).c_str(), Narrow(uninstaller->BuildCommandLine(QueryAdminRights())).c_str());
    uninstaller->Start();
    uninstaller.reset();  // waits for the run to end
    fs::remove(Utils::ToFsPath(copy), error);
    warnings += commentary.Warnings();

    // Both UNIST_CODE_ERROR and UNIST_CODE_FAIL count as failure; only the earliest deciding event
    // decides.
    const Event* decision = Decision(events, {UNIST_CODE_SUCCESS, UNIST_CODE_ERROR, UNIST_CODE_FAIL});
    const bool succeeded = decision && decision->code == UNIST_CODE_SUCCESS;
    const std::vector<std::string> left = Leftovers(installation);
    // A reported success still fails when files remain; at most kShownLeftovers of them are
    // listed, e.g. 20 of 35.
    if (succeeded && !left.empty()) {
        fprintf(out, "uninstall verdict: FAILED: the uninstaller reported success but left %zu file%s:\n",
                left.size(), left.size() == 1 ? "" : "s");
        for (std::size_t i = 0; i < left.size() && i < kShownLeftovers; ++i)
            fprintf(out, "  %s\n", left[i].c_str());
        return false;
    }
    PrintVerdict(out, "uninstall", "uninstalled", decision, succeeded);
    return succeeded;
}

}  // namespace

PackageTestResult TestPackage(const PackageTestRequest& request, FILE* out) {
    PackageTestResult result;
    std::error_code error;
    // The package path is made absolute before it is checked, printed and copied.
    const fs::path package = fs::absolute(request.package, error);
    if (error || !fs::is_regular_file(package, error)) {
        fprintf(out, "install verdict: FAILED: %s is not a file\n", request.package.c_str());
        return result;
    }
    // The scratch path goes through ResolveInstallFolder, so the folder used may differ from
    // request.scratch as given.
    const std::wstring folder = ResolveInstallFolder(Wide(request.scratch), L"");
    fprintf(out, "package: %s (%llu bytes)\nscratch install folder: %s\n", package.c_str(),
            static_cast<unsigned long long>(fs::file_size(package, error)), Narrow(folder).c_str());
    // The folder must exist before the package is staged for it.
    if (!Utils::CreateDirectories(folder)) {
        fprintf(out, "install verdict: FAILED: the scratch install folder cannot be made\n");
        return result;
    }
    const Installation installation = RunPackage(Wide(package.string()), folder, out, result.warnings);
    result.installed = installation.installed;
    // The uninstaller is tried only after a successful install.
    if (result.installed && request.uninstall)
        result.uninstalled = RunUninstaller(installation, out, result.warnings);
    if (result.warnings > 0)
        fprintf(out, "%d line%s flagged (!)\n", result.warnings, result.warnings == 1 ? "" : "s");
    // request.scratch itself is removed only when Passed holds and an uninstall was asked for;
    // otherwise it stays for inspection.
    if (result.Passed(request) && request.uninstall) {
        fs::remove_all(request.scratch, error);
    } else {
        fprintf(out, "the scratch installation is kept in %s\n", request.scratch.c_str());
    }
    return result;
}

}  // namespace publish
