/*
 * Answers the informational switches before anything else of the installer starts. FindInfoRequest
 * picks the request from the argument list, and AnswerInfoRequest then builds the matching text,
 * writes it, flushes it and returns 0. UsageText builds its help text from three parts: a header
 * naming the program and product, the fixed option and configuration text, and one aligned row per
 * exit code. VersionText is the program name and the compiled-in version string.
 */
#include "app/usage.h"

#include "app/startup.h"
#include "utils/product_profile.h"
#include "utils/text.h"

#ifndef SCRIVEX_VERSION
// Used when the build does not define the version, so --version still prints a version field.
#define SCRIVEX_VERSION "0.0.0"
#endif

namespace {

constexpr const char* kProgramName = "scrivex-installer";

// Starts in mid-sentence because UsageText puts "Downloads, verifies and installs <product> " in
// front of it. It ends with "Exit codes:" so that the table rows come straight after.
constexpr const char* kUsageBody = R"(for the current user.

Options are written as one argument -key=value; keys are case-sensitive, the first occurrence
of an option wins, and arguments the installer does not know are ignored.

  -silent=true            install without a window (progress lines on standard output)
  -installdir=FOLDER      unattended mode: install into FOLDER as it is
  -downloadurl=URL        software-information address the package is resolved from
  -downloadtype=N         2 system-style download, 3 two parallel ranges, else one stream
  -downloadscale=X        share of the progress bar for the download (0 to 1)
  -ischecknet=true        check the network before installing
  -isenableapptelemetry=B usage analytics reports on (true) or off (anything else)
  -dlappnamesuffix=TEXT, -dlappversion=TEXT   names sent with analytics
  -instcmd=TEXT           extra options appended to the package's command line
  -language=N             interface language index (-1: from the system)
  -insnew=true            new-install mode: install while the product runs
  -packagepublickey=KEY   publisher's Ed25519 key (base64 of 32 bytes): run only packages
                          whose signature (their address + ".sig") verifies with it
  -h, --help              show this text and exit
  --version               show the version and exit

Configuration file: OrvaneInstallerConfig.ini beside the executable, section [Install];
the command line overrides it. Keys: DownloadUrl, DownloadType, IsCheckNet,
IsEnableAppTelemetry (true by default; any other value turns analytics off), DlAppNameSuffix,
m_DlAppVersion, DownloadScale, InstCmd, AnalyticsUrl (collection address), PackagePublicKey.

Exit codes:
)";

}  // namespace

InfoRequest FindInfoRequest(const std::vector<std::wstring>& arguments) {
    // Index 0 is the program path and is skipped. The first match wins, so "--version --help"
    // gives kVersion.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == L"--help" || arguments[i] == L"-h") return InfoRequest::kHelp;
        if (arguments[i] == L"--version") return InfoRequest::kVersion;
    }
    return InfoRequest::kNone;
}

std::string UsageText() {
    struct ExitLine {
        int code;
        const char* meaning;
    };
    // On POSIX the parent sees only the low 8 bits of the exit status, so -1 is listed as -1 &
    // 0xff = 255, the number a shell reports.
    static const ExitLine kExitLines[] = {
        {kExitOk, "installed (unattended), or the window was closed"},
        {kExitDownloadFailed, "the download failed"},
        {kExitInstallFailed, "the installation failed"},
        {kExitUninstallFailed, "the previous installation's uninstaller failed"},
        {kExitRefused, "refused before starting, no display for the window, or the lock cannot be taken"},
        {kExitAnotherInstance & 0xff, "another installer is running; nothing was done"},
    };
    std::string text = std::string("Usage: ") + kProgramName + " [-key=value ...]\n" +
                       "Downloads, verifies and installs " +
                       Utils::ToNarrow(product_profile::kName, Utils::kCodePageUtf8) + " " + kUsageBody;
    for (const ExitLine& line : kExitLines) {
        text += "  " + std::to_string(line.code);
        // Pads each code to the same column: "0" gets 4 spaces and "255" gets 2, so every meaning
        // starts 7 characters in.
        text.append(line.code < 10 ? 4 : line.code < 100 ? 3 : 2, ' ');
        text += std::string(line.meaning) + "\n";
    }
    text += "\nSee scrivex-installer(1) for the files it writes and its environment.\n";
    return text;
}

std::string VersionText() {
    return std::string(kProgramName) + " " + SCRIVEX_VERSION + "\n";
}

int AnswerInfoRequest(InfoRequest request, std::FILE* out) {
    // Anything other than kVersion gets the usage text, including kNone if a caller passes it.
    const std::string text = request == InfoRequest::kVersion ? VersionText() : UsageText();
    std::fputs(text.c_str(), out);
    std::fflush(out);
    return kExitOk;
}
