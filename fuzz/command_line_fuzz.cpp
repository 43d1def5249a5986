// The command line as the installer receives it and as it builds it for the programs it starts:
// splitting by the Windows rules, the option map and the configuration overrides. Every split
// argument, quoted again by the standard rules and split once more, must come back unchanged.
#include <algorithm>
#include <string>
#include <vector>

#include "config/installer_config.h"
#include "fuzz/fuzz_support.h"
#include "platform/processes.h"
#include "platform/utf8.h"

namespace {

// One argument in double quotes; backslashes are doubled where a quote follows them.
std::wstring Quote(const std::wstring& argument) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::wstring line = platform::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    // A command line ends at its first zero character.
    line.erase(std::find(line.begin(), line.end(), L'\0'), line.end());

    const std::vector<std::wstring> arguments = platform::SplitCommandLine(line);
    const Utils::CommandLine options = Utils::ParseCommandLine(arguments);
    FUZZ_CHECK(options.options.size() <= arguments.size());
    InstallerConfig config;
    ApplyCommandLine(config, options);

    std::wstring rebuilt = L"prog";
    for (std::size_t i = 1; i < arguments.size(); ++i) rebuilt += L" " + Quote(arguments[i]);
    const std::vector<std::wstring> again = platform::SplitCommandLine(rebuilt);
    FUZZ_CHECK(!again.empty() && again[0] == L"prog");
    FUZZ_CHECK(std::equal(arguments.begin() + std::min<std::size_t>(1, arguments.size()), arguments.end(),
                          again.begin() + 1, again.end()));
    return 0;
}
