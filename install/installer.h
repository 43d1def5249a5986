#pragma once
// CInstaller: runs the downloaded installation package as a child process in silent mode with
// the user's choices on its command line, reads the package's standard output as the console
// protocol and turns each recognised line into an event (2001-2004, 3000-3009).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "download/event_codes.h"
#include "install/install_choices.h"
#include "install/package_run.h"

namespace Utils {
class Thread;
}  // namespace Utils

class CInstaller : public package_run::OutputParser {
public:
    // packageCommand is the package's path enclosed in double quotation marks; the choices go
    // on its command line (all but the old uninstaller, which is not the package's business).
    CInstaller(InstallEventCallback callback, std::wstring packageCommand, InstallChoices choices);
    // Waits, without time limit, for a running package to end.
    ~CInstaller();
    CInstaller(const CInstaller&) = delete;
    CInstaller& operator=(const CInstaller&) = delete;

    // The owner changes them only while no run is active.
    void SetChoices(InstallChoices choices) { choices_ = std::move(choices); }

    // The package command followed by " /S -console=show -version=1.0.0", the rights and
    // shortcut flags, -inslang, InstCmd, -instdir and, always last, /D=. There is no length
    // limit: the whole line is passed to the package.
    std::wstring BuildCommandLine() const;

    // Builds the command line, waits for a previous run to end, and starts a new run on the
    // thread "ABDEF". Every result arrives as an event from that thread.
    void Start();

    // Parses decoded text (the run hands it one line at a time) line by line and sends the events. Returns 1
    // after "State=Success", 1000 after "State=Fail" or "Error=", else 0; the last such line of the block
    // decides.
    int Parse(const std::wstring& text) override;

    unsigned CodePage() const override { return codePage_; }
    const std::wstring& CommandLine() const { return commandLine_; }
    void PackageVersion(int32_t& major, int32_t& minor, int32_t& build) const;

    // The wait after a read that brings nothing while the package still runs (100 ms).
    void SetPollInterval(std::chrono::milliseconds interval) { pollInterval_ = interval; }
    // Every output line of the next runs, as read (the publisher's package tester).
    void SetLineTap(package_run::LineTap tap) { lineTap_ = std::move(tap); }

private:
    void Run();
    void Send(int32_t code, double value, const std::wstring& text = std::wstring());

    InstallEventCallback callback_;
    std::wstring packageCommand_;
    InstallChoices choices_;
    std::wstring commandLine_;
    unsigned codePage_ = 0;
    std::unique_ptr<Utils::Thread> thread_;
    int32_t version_[3] = {0, 0, 0};
    std::chrono::milliseconds pollInterval_{100};
    package_run::LineTap lineTap_;
};
