// The installer's entry point. The configuration record was built before main() from the file
// beside the executable; everything else happens in RunInstaller.
#include <langinfo.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/usage.h"
#include "platform/memory.h"
#include "utils/text.h"

int main(int argc, char** argv) {
    platform::ReturnLargeBlocksToTheSystem();
    // Narrow text at the borders (arguments, paths) is the locale's codeset. Without a locale in
    // the environment (plain ASCII) every non-ASCII path would convert to nothing, so fall back
    // to UTF-8. Numbers keep the C locale: the package's "Progress=0.5" must parse the same
    // everywhere.
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    std::vector<std::wstring> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) arguments.push_back(Utils::ToWide(argv[i], Utils::kCodePageAnsi));
    // --help, -h and --version answer on standard output before anything of the start-up runs.
    if (const InfoRequest request = FindInfoRequest(arguments); request != InfoRequest::kNone)
        return AnswerInfoRequest(request, stdout);
    return RunInstaller(arguments);
}
