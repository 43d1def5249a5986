#pragma once
// Real files and programs for the engine's tests: the built demo package and uninstaller, and
// small shell-script packages that print scripted output.
#include <filesystem>
#include <string>

#include "tests/support/temp_home.h"

namespace fixture {

inline std::filesystem::path DemoPackage() {
    return SCRIVEX_DEMO_PACKAGE;
}
inline std::filesystem::path DemoUninstaller() {
    return SCRIVEX_DEMO_UNINSTALLER;
}

inline std::wstring Wide(const std::filesystem::path& path) {
    std::wstring out;
    for (unsigned char c : path.string()) out.push_back(c);  // test paths are ASCII
    return out;
}

// Copies the demo package to "__Package_Scrivex.exe" in the folder the way a download leaves
// it: without the execute bits.
inline std::filesystem::path PlacePackage(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const auto target = folder / "__Package_Scrivex.exe";
    std::filesystem::copy_file(DemoPackage(), target, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, std::filesystem::perms(0644));
    return target;
}

// A package that runs the shell script body (without the execute bits: the runner sets them).
inline std::filesystem::path ScriptPackage(const std::filesystem::path& folder, const std::string& body) {
    const auto target = folder / "__Package_Scrivex.exe";
    testsupport::WriteFile(target, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(target, std::filesystem::perms(0644));
    return target;
}

}  // namespace fixture
