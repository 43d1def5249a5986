#pragma once
// UnInstaller: runs the previous installation's uninstaller (a temporary copy of it) silently
// and turns its console output into the events 5002-5005.
#include <memory>
#include <string>

#include "download/event_codes.h"
#include "install/install_records.h"
#include "install/package_run.h"

namespace Utils {
class Thread;
}  // namespace Utils

class UnInstaller : public package_run::OutputParser {
public:
    UnInstaller(InstallEventCallback callback, std::wstring uninstallerPath, std::wstring oldInstallFolder);
    // Waits, without time limit, for the run to end.
    ~UnInstaller();
    UnInstaller(const UnInstaller&) = delete;
    UnInstaller& operator=(const UnInstaller&) = delete;

    // "<path> /S -adminact=<bool> -authorizationact=<bool> -console=show _?=<folder>", the
    // path without quotation marks. "_?=<folder>" is one argument whatever the folder holds
    // (blanks, runs of blanks, quotes): it is quoted by the splitting rules when it needs to
    // be. The line is what is logged; the run starts the file at the path itself, whatever the
    // path holds, and splits only what follows it (BuildArguments) into arguments.
    std::wstring BuildCommandLine(const AdminRights& rights) const;
    std::wstring BuildArguments(const AdminRights& rights) const;

    // Builds the command line with the rights asked afresh and starts the run on the thread
    // "UnInstaller"; returns at once.
    void Start();

    // The smaller protocol: Progress=, Error=, State=, Encode=. Returns 1 after
    // "State=Success", 1000 after "State=Fail" or "Error=", else 0.
    int Parse(const std::wstring& text) override;

    const std::wstring& CommandLine() const { return commandLine_; }
    // Every output line of the next run, as read (the publisher's package tester).
    void SetLineTap(package_run::LineTap tap) { lineTap_ = std::move(tap); }
    unsigned CodePage() const override { return codePage_; }

private:
    void Run();
    void Send(int32_t code, double value, const std::wstring& text = std::wstring());

    InstallEventCallback callback_;
    std::wstring commandLine_;
    std::wstring arguments_;
    std::wstring uninstallerPath_;
    std::wstring oldInstallFolder_;
    unsigned codePage_ = 0;
    std::unique_ptr<Utils::Thread> thread_;
    package_run::LineTap lineTap_;
};
