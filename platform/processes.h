#pragma once
// Argument splitting by the Windows rules, and the list of running processes.
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Splits a command line into arguments exactly as the Windows command-line parser does
// (quotes, backslashes before quotes, "" inside quotes; the first argument by the
// program-name rule).
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

// The text written as one argument (not the program name) that SplitCommandLine gives back
// whole, whatever it holds: as it is when it is not empty and holds no blank or quote, else
// enclosed in quotes, with the quotes in it and the backslashes before them escaped.
std::wstring QuoteArgument(const std::wstring& argument);

struct ProcessEntry {
    pid_t pid;
    uid_t uid;            // the owner of /proc/pid: the user the process runs as
    std::string exePath;  // /proc/pid/exe without " (deleted)"; empty when it cannot be read
    std::string exeName;  // basename of exePath, else of argv[0]
};
std::vector<ProcessEntry> ListProcesses();

}  // namespace platform
