/*
 * Runs the uninstaller and provides three helpers the package also uses: WriteLine for protocol
 * output, plus EnvironmentSwitches and TakeOption for reading switches. RunUninstaller takes its
 * folder from the "_?=" argument and its behaviour from SCRIVEX_DEMO_UNINSTALLER. It writes
 * Encode= and a first Progress= line, then either stops early or removes the shortcuts and six
 * installed files. Early stops come from a missing folder, a requested error, a failure or a
 * crash. Each removed file gets its own progress line, and the folder itself goes only when it is
 * left empty.
 */
#include "tools/demo-uninstaller/demo_uninstaller.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tools/demo-uninstaller/shortcuts.h"

namespace demo {

void WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        // Loops because write may take only part of the text.
        if (n <= 0) return;  // the reader went away: nothing more to say
        done += static_cast<std::size_t>(n);
    }
}

std::vector<std::string> EnvironmentSwitches(const char* variable) {
    std::vector<std::string> switches;
    const char* value = std::getenv(variable);
    if (!value) return switches;
    std::string all(value);
    std::size_t start = 0;
    // Using <= lets a last part without a trailing ";" be taken. For "fail;;exit=2;" the parts are
    // "fail" and "exit=2": the empty pieces have end == start and are skipped.
    while (start <= all.size()) {
        std::size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) switches.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return switches;
}

bool TakeOption(const std::string& argument, const std::string& prefix, std::string& value) {
    // An argument shorter than the prefix compares unequal, so it never matches.
    if (argument.compare(0, prefix.size(), prefix) != 0) return false;
    value = argument.substr(prefix.size());
    return true;
}

int RunUninstaller(const std::vector<std::string>& arguments) {
    // The folder is one argument, "_?=<folder>", whatever it holds (blanks, runs of blanks).
    std::string folder;
    // Every argument is tried, so the last "_?=" wins; its value is everything after the prefix.
    for (std::size_t i = 1; i < arguments.size(); ++i) TakeOption(arguments[i], "_?=", folder);

    bool fail = false, noState = false, keep = false, crash = false;
    std::string error;
    int exitCode = 0;
    // Unknown switches are ignored; a later "error=" or "exit=" replaces an earlier one.
    for (const std::string& option : EnvironmentSwitches("SCRIVEX_DEMO_UNINSTALLER")) {
        std::string value;
        if (option == "fail")
            fail = true;
        else if (option == "nostate")
            noState = true;
        else if (option == "keep")
            keep = true;
        else if (option == "crash")
            crash = true;
        else if (TakeOption(option, "error=", value))
            error = value;
        else if (TakeOption(option, "exit=", value))
            exitCode = std::atoi(value.c_str());
    }

    WriteLine("Encode=UTF8");
    WriteLine("Progress=0.1");
    if (folder.empty()) {
        WriteLine("Error=no installation folder given");
        return 2;
    }
    // The error switch is checked before "fail", and "fail" before "crash", so the first of these
    // present decides the outcome.
    if (!error.empty()) {
        WriteLine("Error=" + error);
        // A nonzero "exit=" code replaces the default of 3; "exit=0" keeps the 3.
        return exitCode ? exitCode : 3;
    }
    if (fail) {
        WriteLine("State=Fail");
        return exitCode ? exitCode : 1;
    }
    if (crash) std::abort();
    if (!keep) {
        const std::filesystem::path root(folder);
        // Runs before the file removals, because RemoveShortcuts reads the shortcut list kept in
        // the folder.
        RemoveShortcuts(root);
        const char* names[] = {"Scrivex.exe", "uninst.ep",        "set.ini",
                               "config.ini",  "package-args.txt", "product-runs.log"};
        int step = 0;
        for (const char* name : names) {
            std::error_code ignored;
            std::filesystem::remove(root / name, ignored);
            // Step 1 gives 0.1 + 0.8 / 6 = 0.2333, written as "0.23"; step 6 gives "0.90".
            WriteLine("Progress=" + std::to_string(0.1 + 0.8 * ++step / 6).substr(0, 4));
        }
        std::error_code ignored;
        std::filesystem::remove(root, ignored);  // only when nothing else is left in it
    }
    WriteLine("Progress=1");
    // With "nostate", Progress=1 is still written; only the State line is left out.
    if (!noState) WriteLine("State=Success");
    return exitCode;
}

}  // namespace demo
