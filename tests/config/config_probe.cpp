// Prints the configuration record, one "Field=value" line each. The configuration file beside
// the executable is deleted first thing in main(): what is printed from it was read before.
#include <cstdio>
#include <filesystem>

#include "config/installer_config.h"
#include "platform/utf8.h"
#include "utils/folders.h"

int main() {
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    std::error_code ec;
    std::filesystem::remove(exe.parent_path() / "OrvaneInstallerConfig.ini", ec);

    InstallerConfig& c = Config();
    ApplyCommandLine(c, Utils::ParseProcessCommandLine());
    auto line = [](const char* name, const std::wstring& value) {
        std::printf("%s=%s\n", name, platform::WideToUtf8(value).c_str());
    };
    line("ExeName", c.ExeName);
    line("DownloadUrl", c.DownloadUrl);
    line("DownloadType", std::to_wstring(c.DownloadType));
    line("IsCheckNet", c.IsCheckNet ? L"true" : L"false");
    line("IsEnableAppTelemetry", c.IsEnableAppTelemetry ? L"true" : L"false");
    line("DownloadScale", std::to_wstring(c.DownloadScale));
    line("InstCmd", c.InstCmd);
    line("Language", std::to_wstring(c.Language));
    line("AnalyticsUrl", c.CollectionUrl());
    return 0;
}
