#pragma once
// The unattended mode ("-silent=true"): the one-click installation without a window. It drives
// the same install session as the window (checks, engine, progress, records, settings, funnel
// reports) and prints what happens as text lines on the given stream; the product is never
// opened.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "config/installer_config.h"
#include "install/install_notice.h"
#include "install/install_session.h"

class UnattendedInstall {
public:
    UnattendedInstall(const Utils::CommandLine& commandLine, std::FILE* out);
    // Drops the notices nobody handled, then ends the session (waiting for the engine's
    // workers).
    ~UnattendedInstall();
    UnattendedInstall(const UnattendedInstall&) = delete;
    UnattendedInstall& operator=(const UnattendedInstall&) = delete;

    // Runs the installation to its end and returns the process exit code (InstallerExitCode).
    int Run();

private:
    // The checks of the install buttons; the exit code of a refusal, else none.
    std::optional<int> Refusal(const std::wstring& folder);
    // Handles one notice; returns true with the exit code when the run has ended.
    bool Handle(const InstallNotice& notice, int& exitCode);
    void ShowPercent(const char* phase, int percent);
    void Say(const std::wstring& line);

    std::wstring installDirOption_;
    std::FILE* out_;

    // The engine's events, taken out by Run's thread.
    NoticeQueue notices_;

    int lastPercent_ = -1;
    // The reason of the last failed download (DL_CODE_FAIL_REASON), printed with its failure.
    std::wstring downloadFailure_;

    // Declared last: destroyed first, while the queue its engine posts into still exists.
    std::unique_ptr<InstallSession> session_;
};
