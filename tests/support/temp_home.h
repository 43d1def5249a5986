#pragma once
// Every test process runs with HOME, XDG_*, APPDATA, LOCALAPPDATA and TMPDIR pointed into a
// private temporary folder, so no test reads or writes the real user's settings.
#include <filesystem>
#include <string>

namespace testsupport {

// The private root of this test process (created before the first test runs), a fresh folder
// in $TMPDIR as the process found it (/tmp when unset or empty).
const std::filesystem::path& TestRoot();

// A fresh, empty folder below TestRoot(), unique per call.
std::filesystem::path MakeTempDir(const std::string& hint = "t");

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace testsupport
