/*
 * Runs an old installation's uninstaller copy on its own thread. Arguments carry the current admin
 * rights and the old install folder. The shared package_run::Run reads the uninstaller's output
 * and hands each line to Parse, which turns it into UNIST_ events. Unlike the installation
 * package, the copy is checked for existence first and started by its own path. Its output is also
 * polled every 10 ms instead of 100.
 */
#include "install/uninstaller.h"

#include "install/console_protocol.h"
#include "platform/processes.h"
#include "utils/folders.h"
#include "utils/log.h"
#include "utils/text.h"
#include "utils/thread.h"

using namespace console_protocol;

UnInstaller::UnInstaller(InstallEventCallback callback, std::wstring uninstallerPath,
                         std::wstring oldInstallFolder)
    : callback_(std::move(callback)),
      uninstallerPath_(std::move(uninstallerPath)),
      oldInstallFolder_(std::move(oldInstallFolder)) {}

UnInstaller::~UnInstaller() {
    thread_.reset();  // joins the run
}

std::wstring UnInstaller::BuildArguments(const AdminRights& rights) const {
    // Example: admin true, runAsAdmin false, folder /opt/old gives: /S -adminact=true
    // -authorizationact=false -console=show, then "_?=/opt/old" passed through QuoteArgument as
    // one piece, prefix included.
    return std::wstring(L"/S -adminact=") + (rights.consoleUserAdmin ? L"true" : L"false") +
           L" -authorizationact=" + (rights.runAsAdmin ? L"true" : L"false") + L" -console=show " +
           platform::QuoteArgument(L"_?=" + oldInstallFolder_);
}

std::wstring UnInstaller::BuildCommandLine(const AdminRights& rights) const {
    return uninstallerPath_ + L" " + BuildArguments(rights);
}

void UnInstaller::Start() {
    // Rights are read again at each start, not at construction, so a change since then is used.
    const AdminRights rights = QueryAdminRights();
    // The arguments feed plan.argumentLine; the full command line only goes to the log.
    arguments_ = BuildArguments(rights);
    commandLine_ = BuildCommandLine(rights);
    if (commandLine_.size() > 1023) {
        UTILS_LOG("command line of %zu characters passed whole\r\n", commandLine_.size());
    }
    // Joins the previous run before starting another.
    thread_.reset();
    thread_ = std::make_unique<Utils::Thread>(this, L"UnInstaller",
                                              [](void* self) { static_cast<UnInstaller*>(self)->Run(); });
    thread_->Resume();
}

void UnInstaller::Send(int32_t code, double value, const std::wstring& text) {
    if (callback_) callback_(code, value, text);
}

void UnInstaller::Run() {
    // A missing copy fails with value 1 and a fixed text, and no progress event is sent.
    if (uninstallerPath_.empty() || !Utils::FileExists(uninstallerPath_)) {
        Send(UNIST_CODE_FAIL, 1, L"可执行卸载文件不存在");
        return;
    }
    Send(UNIST_CODE_PROGRESS, 0);

    // The copy is started by its own path; only the arguments are split.
    package_run::Plan plan;
    plan.child = "uninstaller";
    plan.logAs = "UnInstaller::Run";
    plan.commandLine = commandLine_;
    plan.program = uninstallerPath_;
    plan.argumentLine = arguments_;
    // The shorter poll makes output read sooner while the uninstaller runs.
    plan.pollInterval = std::chrono::milliseconds(10);
    plan.tap = lineTap_;
    uint32_t exitCode = 0;
    switch (package_run::Run(plan, *this, &exitCode)) {
        case package_run::Ending::kNotStarted:
            Send(UNIST_CODE_FAIL, 2);
            break;
        case package_run::Ending::kSettled:
            break;
        case package_run::Ending::kAbnormal:
            // An abnormal ending reports UNIST_CODE_ERROR; UNIST_CODE_FAIL is used only when the
            // uninstaller is missing or cannot be started.
            Send(UNIST_CODE_ERROR, RUN_ENDED_ABNORMALLY,
                 package_run::AbnormalEndingText("uninstaller", exitCode));
            break;
        case package_run::Ending::kExited:
            // Value 1 marks success inferred from a clean exit, unlike value 0 from
            // "State=Success".
            Send(UNIST_CODE_SUCCESS, 1);
            break;
    }
}

int UnInstaller::Parse(const std::wstring& text) {
    int result = 0;
    for (const std::wstring& line : SplitLines(text)) {
        std::wstring value;
        if (MatchKey(line, L"Progress=", value)) {
            Send(UNIST_CODE_PROGRESS, ReadNumber(value));
        } else if (MatchKey(line, L"Error=", value)) {
            Send(UNIST_CODE_ERROR, 0, value);
            result = 1000;
        } else if (MatchKey(line, L"State=", value)) {
            value = Utils::Trim(value);
            if (value == L"Success") {
                Send(UNIST_CODE_SUCCESS, 0);
                result = 1;
            } else if (value == L"Fail") {
                Send(UNIST_CODE_ERROR, 0, L"安装包卸载失败");
                result = 1000;
            }
        } else if (MatchKey(line, L"Encode=", value)) {
            value = Utils::Trim(value);
            // Only the exact text UTF8 selects UTF-8; every other value, including an empty one,
            // selects the ANSI code page.
            codePage_ = value == L"UTF8" ? Utils::kCodePageUtf8 : Utils::kCodePageAnsi;
        }
    }
    return result;
}
