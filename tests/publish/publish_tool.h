#pragma once
// scrivex-publish run as a publisher runs it, from a shell, for the tests of its command line.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace publish_test {

// The text as one shell word, whatever it holds.
inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs scrivex-publish with the arguments; its exit code, standard output and error in `out`.
inline int RunTool(const std::vector<std::string>& args, std::string& out) {
    std::string command = SCRIVEX_PUBLISH;
    for (const std::string& arg : args) command += " " + Quote(arg);
    const std::filesystem::path output = testsupport::MakeTempDir("tool") / "out";
    const int status = std::system((command + " >" + Quote(output.string()) + " 2>&1").c_str());
    out = testsupport::ReadFile(output);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace publish_test
