#pragma once
// The stand-in product's uninstaller ("uninst.ep"): takes the uninstall command line
// "<path> /S -adminact=<bool> -authorizationact=<bool> -console=show _?=<folder>", removes what
// demo-package installed into <folder>, and reports on standard output with the uninstall
// protocol (Encode=, Progress=, State=, Error=). The shortcuts the package wrote go with it.
//
// Switches for tests and demos, in the environment variable SCRIVEX_DEMO_UNINSTALLER,
// separated by ";": "fail" (State=Fail), "error=TEXT" (Error=TEXT), "nostate" (exit without
// a State= line), "keep" (remove nothing), "crash" (abort after the first progress line), "exit=N" (exit
// code).
#include <string>
#include <vector>

namespace demo {

// arguments[0] is the program. Returns the process exit code.
int RunUninstaller(const std::vector<std::string>& arguments);

// Writes one protocol line (a "\n" is added) to standard output in a single write.
void WriteLine(const std::string& line);

// The switches of an environment variable split at ";" (empty parts dropped).
std::vector<std::string> EnvironmentSwitches(const char* variable);

// True when the argument starts with the prefix; the rest goes to value.
bool TakeOption(const std::string& argument, const std::string& prefix, std::string& value);

}  // namespace demo
