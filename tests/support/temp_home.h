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

// True when this test process has a runtime folder of its own: run as root, every test process
// starts in a mount namespace of its own with a fresh, empty /run/user holding only
// /run/user/<uid> (0700). The installer's single-instance lock lives there whatever the
// environment says, so the installers of parallel tests (and of other test runs) never meet,
// and a test may plant files where the lock goes without touching the real user's. Without
// root the lock is the user's real one; the tests that need to plant there skip.
bool PrivateRuntimeFolder();

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace testsupport
