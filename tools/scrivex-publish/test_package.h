#pragma once
// "scrivex-publish test-package": runs a package as the installer runs it and says what the
// installer would make of it, before the package is released.
//
// The package is copied to where the installer stages it for a scratch install folder and run
// by the installer's own package runner (the same command line, current folder and environment,
// the same line reader); its output lines are printed with what the installer's own protocol
// parser makes of each, lines with a key the installer does not know and lines after the
// deciding one are flagged, and the run ends with the installer's verdict (a package that exits
// non-zero without a deciding line has failed). With `uninstall`, the uninstaller the package
// reported is then run by the installer's uninstall runner, from a copy in the temporary folder
// with its command line, and the install folder is checked to be empty afterwards.
#include <cstdio>
#include <string>

namespace publish {

struct PackageTestRequest {
    std::string package;     // the package file
    bool uninstall = false;  // run the reported uninstaller after a successful install
    std::string scratch;     // a folder that does not exist yet: the scratch install goes there
};

struct PackageTestResult {
    bool installed = false;    // the installer's verdict on the package run
    bool uninstalled = false;  // the uninstaller succeeded and left nothing behind
    int warnings = 0;          // flagged lines (unknown keys, lines after the deciding one)
    // Passed: installed, and uninstalled when it was asked for.
    bool Passed(const PackageTestRequest& request) const {
        return installed && (uninstalled || !request.uninstall);
    }
};

// Runs the test, printing its report to out. The scratch folder is removed when the test
// passed with `uninstall`, else kept (its path is printed) so what is left can be looked at.
PackageTestResult TestPackage(const PackageTestRequest& request, FILE* out);

}  // namespace publish
