// scrivex-publish test-package: a package is run as the installer runs it and judged as the
// installer judges it; a misspelt key and a line after the deciding one are flagged; with
// --uninstall, an uninstaller that leaves files behind fails the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/publish/publish_tool.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;

namespace {

using publish_test::Quote;
using publish_test::RunTool;

// The folder after "/D=" (the package) or "_?=" (the uninstaller), in shell.
constexpr const char* kFolderFromArguments =
    "for a in \"$@\"; do case \"$a\" in /D=*) dir=\"${a#/D=}\";; _?=*) dir=\"${a#_?=}\";; esac; done\n";

// A script package: installs "product" and an uninstaller into the /D= folder, runs `body`.
std::string ScriptPackage(const fs::path& folder, const std::string& body,
                          const std::string& uninstallerBody) {
    // The uninstaller is written first because the package copies it by this path into the install
    // folder as uninst.ep. Both scripts start with kFolderFromArguments, so $dir is the /D= folder
    // in the package and the _?= folder in the uninstaller.
    const fs::path uninstaller = folder / "uninst.sh";
    testsupport::WriteFile(uninstaller, std::string("#!/bin/sh\n") + kFolderFromArguments + uninstallerBody);
    // The tool starts both scripts by path, which needs the execute bit.
    chmod(uninstaller.c_str(), 0755);
    const fs::path package = folder / "package.sh";
    // Before `body` runs, every package creates the folder, writes "product" and places uninst.ep,
    // so each case starts from an install of two files. `body` then decides the State= line or the
    // exit status.
    testsupport::WriteFile(package, std::string("#!/bin/sh\n") + kFolderFromArguments +
                                        "mkdir -p \"$dir\" && echo product > \"$dir/product\"\n"
                                        "cp " +
                                        Quote(uninstaller.string()) + " \"$dir/uninst.ep\"\n" + body);
    chmod(package.c_str(), 0755);
    return package.string();
}

TEST(TestPackage, GivesTheInstallersVerdictAndFlagsWhatItIgnores) {
    const fs::path dir = testsupport::MakeTempDir("packages");
    // The uninstaller that deletes the whole folder and reports success, for the cases that do not
    // test uninstalling.
    const std::string removesAll = "rm -rf \"$dir\"\necho State=Success\n";
    // In "leaves", the uninstaller removes only uninst.ep, so "product" stays: the tool must
    // report 1 file left and name /product.
    const struct {
        const char* name;
        std::string package;
        std::vector<std::string> options;
        int exitCode;
        // These are fragments, found anywhere in the output and in any order.
        std::vector<std::string> said;  // each must appear in the output
    } cases[] = {
        {"the demo package, installed and uninstalled",
         SCRIVEX_DEMO_PACKAGE,
         {"--uninstall"},
         0,
         {"InstPath=", "IST_CODE_PROGRESS (2002)", "the deciding line: installed",
          "install verdict: installed", "uninstall verdict: uninstalled"}},
        {"exit 37 without State=",
         ScriptPackage(dir / "exit37", "echo Progress=0.5\nexit 37\n", removesAll),
         {},
         1,
         {"install verdict: FAILED: package exited with status 37"}},
        {"exit 0 without State=",
         ScriptPackage(dir / "exit0", "echo Progress=0.5\n", removesAll),
         {},
         0,
         {"install verdict: installed (no State= line: the child exited with status 0)"}},
        {"a misspelt key, a line after the deciding one",
         ScriptPackage(dir / "misspelt", "echo Progres=0.5\necho State=Success\necho Error=late\n",
                       removesAll),
         {},
         0,
         {"unknown key Progres=: the installer ignores this line (did you mean Progress=?)",
          "after the deciding line: read and dropped", "2 lines flagged", "install verdict: installed"}},
        {"an uninstaller that leaves a file",
         ScriptPackage(dir / "leaves", "echo State=Success\n",
                       "rm -f \"$dir/uninst.ep\"\necho State=Success\n"),
         {"--uninstall"},
         1,
         {"uninstall verdict: FAILED: the uninstaller reported success but left 1 file", "/product"}},
        {"an uninstaller that fails",
         ScriptPackage(dir / "unfails", "echo State=Success\n", "exit 3\n"),
         {"--uninstall"},
         1,
         {"uninstall verdict: FAILED: uninstaller exited with status 3"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"test-package", c.package};
        // The options go after the package path, so "--uninstall" becomes the third argument.
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string out;
        // The case name and the whole output go into the failure message, so a failing case shows
        // what the tool printed.
        EXPECT_EQ(RunTool(args, out), c.exitCode) << c.name << "\n" << out;
        for (const std::string& text : c.said)
            EXPECT_NE(out.find(text), std::string::npos) << c.name << ": no \"" << text << "\" in\n" << out;
    }
}

// The package runs with the installer's command line, from its staged name.
TEST(TestPackage, RunsThePackageWithTheInstallersCommandLine) {
    const fs::path dir = testsupport::MakeTempDir("arguments");
    // The package echoes its own name ($0) and arguments ($*) as a Message= line, which the checks
    // below expect in the tool's output. The uninstaller body is empty because this run passes no
    // --uninstall.
    const std::string package = ScriptPackage(dir, "echo \"Message=$0 $*\"\necho State=Success\n", "");
    std::string out;
    // ASSERT ends the test here if the run fails, so the searches below do not pile up failures.
    ASSERT_EQ(RunTool({"test-package", package}, out), 0) << out;
    EXPECT_NE(out.find("__Package_Scrivex.exe /S -console=show -version=1.0.0 -adminact="), std::string::npos)
        << out;
    // The arguments are checked as three fragments, which leaves the values after -adminact=,
    // -instdir= and /D= unchecked.
    EXPECT_NE(out.find("-dsc=true -ssc=true -instdir="), std::string::npos) << out;
    EXPECT_NE(out.find("/Scrivex /D="), std::string::npos) << out;
}

}  // namespace
