#pragma once
// The unattended mode ("-silent=true"): the one-click installation without a window. It drives
// the same install session as the window (checks, engine, progress, records, settings, funnel
// reports) and prints what happens as text lines on the given stream; the product is never
// opened.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "config/installer_config.h"
#include "install/install_notice.h"
#include "install/install_session.h"

class UnattendedInstall {
public:
    UnattendedInstall(const Utils::CommandLine& commandLine, std::FILE* out);
    // Ends the session (waiting for the engine's workers), then drops notices nobody handled.
    ~UnattendedInstall();
    UnattendedInstall(const UnattendedInstall&) = delete;
    UnattendedInstall& operator=(const UnattendedInstall&) = delete;

    // Runs the installation to its end and returns the process exit code (InstallerExitCode).
    int Run();

private:
    // Called on engine threads: queues the notice for Run's thread.
    void Post(unsigned message, void* lParam);
    std::unique_ptr<InstallNotice> WaitForNotice();
    // Handles one notice; returns true with the exit code when the run has ended.
    bool Handle(const InstallNotice& notice, int& exitCode);
    void ShowPercent(const char* phase, int percent);
    void Say(const std::wstring& line);

    std::wstring installDirOption_;
    std::FILE* out_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::unique_ptr<InstallNotice>> queue_;

    int lastPercent_ = -1;

    // Declared last: destroyed first, while the queue its engine posts into still exists.
    std::unique_ptr<InstallSession> session_;
};
