#include "app/startup.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>

#include "analytics/funnel_reports.h"
#include "app/startup_silent.h"
#include "app/startup_window.h"
#include "config/installer_config.h"
#include "platform/crash_handler.h"
#include "platform/shell.h"
#include "utils/log.h"
#include "utils/product_profile.h"
#include "utils/single_instance.h"

namespace {

ReportProperties AbProperties() {
    return {{L"AB", L"IN"}};
}

// The library search path needs no hardening here: the dynamic loader never looks in the
// current folder unless the environment asks it to. The step keeps its place in the sequence.
void HardenLibrarySearchPath() {}

}  // namespace

void ReportProcessCrash() {
    ReportTask(L"崩溃退出", 0.0f, L"", AbProperties());
    ReportCrash();
    // The process is about to end: send what is queued now (the crash handler's watchdog cuts
    // this short if the network or a lock held by the crashed code stalls it).
    ReleaseTracker();
}

int RunInstaller(const std::vector<std::wstring>& arguments) {
    InstallerConfig& config = Config();  // built before main() from the file beside us

    // 1. Library search path.
    HardenLibrarySearchPath();
    platform::SetProductTitle(product_profile::kWindowTitleUtf8);

    // 2. Crash reporting. An over-size write is an error to handle, not a crash.
    platform::InstallCrashHandler(&ReportProcessCrash);
    platform::IgnoreFileSizeLimitSignal();

    // 3. libcurl, once for the process. A failure is reported and the run goes on without the
    //    multi-part downloader's real-address request.
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        config.CurlReady = false;
        ReportTask(L"libcurl初始化失败", 0.0f, L"", AbProperties());
    }

    // 4. One installer at a time: a second one leaves at once, silently. A lock that cannot be
    //    taken at all (its folder planted by another user, no home) is not a second installer:
    //    the run stops and says why.
    Utils::SingleInstance instance(kInstanceBaseName);
    instance.Acquire();
    if (instance.CannotLock()) {
        UTILS_LOG("the single-instance lock cannot be taken: %s\r\n", instance.Why().c_str());
        std::fprintf(stderr, "scrivex-installer: the single-instance lock cannot be taken: %s\n",
                     instance.Why().c_str());
        return kExitRefused;
    }
    if (!instance.IsHeld()) {
        UTILS_LOG("another installer is running\r\n");
        return kExitAnotherInstance;
    }

    // 5. Analytics, as the configuration file (or its default) says.
    if (config.IsEnableAppTelemetry) SetUpTracker();

    // 6. The command line overrides the file from here on.
    const Utils::CommandLine commandLine = Utils::ParseCommandLine(arguments);
    ApplyCommandLine(config, commandLine);

    int exitCode = kExitOk;
    std::unique_ptr<WindowSession> window;
    if (commandLine.GetBool(L"-silent")) {
        // The unattended run: the same checks, engine, records and reports, without a window.
        // Its engine ends before libcurl is cleaned up, so no worker outlives the library.
        UnattendedInstall run(commandLine, stdout);
        exitCode = run.Run();
    } else {
        // 7.-10. Framework, shadow class, the main window created, centred and run modally.
        window = std::make_unique<WindowSession>();
        exitCode = window->Run();
    }

    // 11. Release the tracker (its destruction sends what is queued) when analytics is on now.
    if (config.IsEnableAppTelemetry) ReleaseTracker();
    // 12. libcurl.
    curl_global_cleanup();
    // 13. The window object, and with it the installation engine.
    window.reset();
    // 14. The single-instance lock.
    instance.Release();
    // 15.
    return exitCode;
}
