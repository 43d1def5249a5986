/*
 * Runs the downloaded installation package for one installation. BuildCommandLine puts the user's
 * choices on the package's command line. Start runs Run on a worker thread. Run hands the line to
 * package_run::Run with this object as the parser, so each output line comes back through Parse
 * and becomes an event. The way the run ended picks the closing event; a settled run sends nothing
 * more, because Parse already sent it. Parse also keeps two values for later reads: the version
 * from "InstallVersion=" and the code page from "Encode=".
 */
#include "install/installer.h"

#include <filesystem>
#include <system_error>

#include "config/installer_config.h"
#include "install/console_protocol.h"
#include "platform/processes.h"
#include "utils/log.h"
#include "utils/text.h"
#include "utils/thread.h"

using namespace console_protocol;

namespace {

const wchar_t* BoolText(bool value) {
    return value ? L"true" : L"false";
}

// Makes the package file executable before it is started: a download arrives without the
// execute bits. Only regular files are touched; a failure shows up as a failed launch.
void MakeExecutable(const std::wstring& commandLine) {
    // Only the first argument, the program path, is needed here; a missing or empty one means
    // there is nothing to mark.
    const std::vector<std::wstring> arguments = platform::SplitCommandLine(commandLine);
    if (arguments.empty() || arguments[0].empty()) return;
    const std::filesystem::path program(Utils::ToNarrow(arguments[0], Utils::kCodePageUtf8));
    std::error_code error;
    // The error_code overloads never throw: a missing file or a failed query just returns, and the
    // launch reports it.
    if (!std::filesystem::is_regular_file(program, error)) return;
    // 0755 with replace sets exactly owner read/write/execute and read/execute for group and
    // others; any other bits are dropped.
    std::filesystem::permissions(program, std::filesystem::perms(0755),
                                 std::filesystem::perm_options::replace, error);
}

}  // namespace

CInstaller::CInstaller(InstallEventCallback callback, std::wstring packageCommand, InstallChoices choices)
    : callback_(std::move(callback)),
      packageCommand_(std::move(packageCommand)),
      choices_(std::move(choices)) {}

CInstaller::~CInstaller() {
    thread_.reset();  // joins the run
}

void CInstaller::PackageVersion(int32_t& major, int32_t& minor, int32_t& build) const {
    major = version_[0];
    minor = version_[1];
    build = version_[2];
}

// Example: consoleUserAdmin true, the other flags false, no language or InstCmd, folder /opt/x
// gives: package command /S -console=show -version=1.0.0 -adminact=true -authorizationact=false
// -dsc=false -ssc=false -instdir="/opt/x" /D=/opt/x.
std::wstring CInstaller::BuildCommandLine() const {
    std::wstring line = packageCommand_;
    line += L" /S -console=show -version=1.0.0";
    line += L" -adminact=";
    line += BoolText(choices_.consoleUserAdmin);
    line += L" -authorizationact=";
    line += BoolText(choices_.processRights);
    line += L" -dsc=";
    line += BoolText(choices_.desktopShortcut);
    line += L" -ssc=";
    line += BoolText(choices_.quickLaunch);
    const std::wstring& language = choices_.installLanguage;
    // Quoted, so a language value holding spaces stays one argument.
    if (!language.empty()) line += L" -inslang=\"" + language + L"\"";
    const std::wstring& instCmd = Config().InstCmd;
    // The configured InstCmd is appended as it stands, unquoted, before the folder arguments.
    if (!instCmd.empty()) line += L" " + instCmd;
    const std::wstring& folder = choices_.installFolder;
    if (!folder.empty()) {
        line += L" -instdir=\"" + folder + L"\"";
        line += L" /D=" + folder;
    }
    return line;
}

void CInstaller::Start() {
    commandLine_ = BuildCommandLine();
    // Only logged; the line is never cut.
    if (commandLine_.size() > 1023) {
        UTILS_LOG("command line of %zu characters passed whole\r\n", commandLine_.size());
    }
    // Resetting joins the previous thread before it is replaced, so two runs never use this object
    // at once.
    thread_.reset();  // waits for the previous run
    // The thread gets this object as a void*; the destructor joins the thread, so the object
    // outlives the run.
    thread_ = std::make_unique<Utils::Thread>(this, L"ABDEF",
                                              [](void* self) { static_cast<CInstaller*>(self)->Run(); });
    thread_->Resume();
}

void CInstaller::Send(int32_t code, double value, const std::wstring& text) {
    // Called from the worker thread, so the callback must accept events from it; with no callback,
    // events are dropped.
    if (callback_) callback_(code, value, text);
}

void CInstaller::Run() {
    // The start and a 0 progress come before anything the package writes.
    Send(IST_CODE_START, 0);
    if (packageCommand_.empty()) Send(IST_CODE_FAIL, 1);
    Send(IST_CODE_PROGRESS, 0);

    MakeExecutable(commandLine_);
    package_run::Plan plan;
    plan.child = "package";
    plan.logAs = "CInstaller::Run";
    plan.commandLine = commandLine_;
    plan.pollInterval = pollInterval_;
    plan.tap = lineTap_;
    uint32_t exitCode = 0;
    // kSettled sends nothing: Parse already sent the success or failure event of the line that
    // settled the run.
    switch (package_run::Run(plan, *this, &exitCode)) {
        case package_run::Ending::kNotStarted:
            Send(IST_CODE_FAIL, 2);
            break;
        case package_run::Ending::kSettled:
            break;
        case package_run::Ending::kAbnormal:
            // exitCode holds the exit status, or 128 + signal; AbnormalEndingText turns it into
            // the failure text.
            Send(IST_CODE_FAIL, RUN_ENDED_ABNORMALLY, package_run::AbnormalEndingText("package", exitCode));
            break;
        case package_run::Ending::kExited:
            // Value 1 marks a success inferred from a clean exit; a "State=Success" line sends
            // value 0.
            Send(INSTALL_SUCCESS, 1);
            break;
    }
}

// LineFeed calls this once per line; a nonzero result stops further lines from being parsed.
int CInstaller::Parse(const std::wstring& text) {
    int result = 0;
    for (const std::wstring& line : SplitLines(text)) {
        std::wstring value;
        if (MatchKey(line, L"Progress=", value)) {
            Send(IST_CODE_PROGRESS, ReadNumber(value));
        } else if (MatchKey(line, L"InstPath=", value)) {
            Send(IST_CODE_INSTPATH, 0, value);
        } else if (MatchKey(line, L"State=", value)) {
            value = Utils::Trim(value);
            if (value == L"Success") {
                Send(INSTALL_SUCCESS, 0);
                result = 1;
            } else if (value == L"Fail") {
                // A fixed text, because "State=Fail" carries no reason of its own.
                Send(IST_CODE_FAIL, 0, L"安装包安装失败");
                result = 1000;
            }
        } else if (MatchKey(line, L"InstallVersion=", value)) {
            // "%d.%d.%d": the numbers read before the first mismatch are stored.
            std::size_t position = 0;
            // Example: "2.5x.7" stores major 2 and minor 5, then stops at 'x'; build keeps its
            // earlier value, which starts at 0.
            for (int part = 0; part < 3; ++part) {
                long long number = 0;
                std::size_t consumed = 0;
                if (!ReadInteger(value.substr(position), number, &consumed)) break;
                version_[part] = static_cast<int32_t>(number);
                position += consumed;
                if (part < 2) {
                    if (position >= value.size() || value[position] != L'.') break;
                    ++position;
                }
            }
        } else if (MatchKey(line, L"ExePath=", value)) {
            UTILS_LOG("ExePath: %s", Utils::LogText(value).c_str());
            Send(IST_CODE_EXEPATH, 0, value);
        } else if (MatchKey(line, L"StartExe=", value)) {
            // StartExe= sends the same event as ExePath=, but without the log line.
            Send(IST_CODE_EXEPATH, 0, value);
        } else if (MatchKey(line, L"UninstExePath=", value) || MatchKey(line, L"UninstExe=", value)) {
            Send(IST_CODE_UNINSTEXE, 0, value);
        } else if (MatchKey(line, L"UninstEp=", value)) {
            Send(IST_CODE_UNINSTEP, 0, value);
        } else if (MatchKey(line, L"Error=", value)) {
            // Value 1000 with the package's own text; this settles the outcome like "State=Fail".
            Send(IST_CODE_FAIL, 1000, value);
            result = 1000;
        } else if (MatchKey(line, L"TopShowDetention=", value)) {
            Send(IST_CODE_TOPSHOW, ReadUnsigned32(value));
        } else if (MatchKey(line, L"FinsihCloseDetention=", value)) {
            Send(IST_CODE_FINISHCLOSE, ReadUnsigned32(value));
        } else if (MatchKey(line, L"StartUrl=", value)) {
            Send(IST_CODE_STARTURL, 0, value);
        } else if (MatchKey(line, L"StartupStyle=", value)) {
            value = Utils::Trim(value);
            // AutoStartup maps to 1, UserStartup to 2, and any other text to 0.
            const double style = value == L"AutoStartup" ? 1 : value == L"UserStartup" ? 2 : 0;
            Send(IST_CODE_STARTUPSTYLE, style);
        } else if (MatchKey(line, L"Encode=", value)) {
            // The new code page applies from the next line, because LineFeed reads CodePage()
            // before decoding each line.
            codePage_ = CodePageFromEncode(Utils::Trim(value));
        } else if (MatchKey(line, L"Message=", value)) {
            Send(IST_CODE_MESSAGE, 0, value);
        }
    }
    return result;
}
