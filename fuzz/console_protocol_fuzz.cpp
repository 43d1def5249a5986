// A package's or an uninstaller's standard output as the runners read it: cut into reads at
// some size, joined into lines by the line reader (a small cap, so over-long lines are
// reached), each line decoded in the code page the output has chosen so far and parsed into
// events.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "install/console_protocol.h"
#include "install/installer.h"
#include "install/uninstaller.h"

namespace cp = console_protocol;

namespace {

// The lines of the whole output read at once: what every cut into reads must give as well.
std::vector<std::string> LinesInOneRead(std::string_view output, std::size_t maxLine) {
    cp::LineReader reader(maxLine);
    std::vector<std::string> lines;
    reader.Feed(output.data(), output.size(), lines);
    std::string last;
    if (reader.Finish(last)) lines.push_back(last);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const bool uninstaller = input.Byte() & 1;
    // Where the output is cut into reads: every n bytes (1 to kReadBlockBytes).
    const std::size_t blockBytes = 1 + (input.Byte() * 7u) % cp::kReadBlockBytes;
    const std::size_t maxLine = 1 + input.Byte() * 4u;
    const std::string_view output = input.Rest();

    auto onEvent = [](int32_t, double, const std::wstring& text) {
        FUZZ_CHECK(text.size() <= cp::kMaxValueChars || text == L"安装包安装失败");
    };
    CInstaller package(onEvent, L"\"/nonexistent/package\"", {.installFolder = L"/nonexistent/folder"});
    UnInstaller previous(onEvent, L"/nonexistent/uninst", L"/nonexistent/folder");

    cp::LineReader reader(maxLine);
    std::vector<std::string> lines;
    auto parse = [&](const std::string& line) {
        FUZZ_CHECK(line.size() <= maxLine);
        FUZZ_CHECK(line.find('\n') == std::string::npos && line.find('\0') == std::string::npos);
        const unsigned codePage = uninstaller ? previous.CodePage() : package.CodePage();
        const std::wstring text = cp::DecodeBlock(line.data(), line.size(), codePage);
        const int result = uninstaller ? previous.Parse(text) : package.Parse(text);
        FUZZ_CHECK(result == 0 || result == 1 || result == 1000);
        long long number = 0;
        std::size_t consumed = 0;
        if (cp::ReadInteger(text, number, &consumed)) FUZZ_CHECK(consumed > 0 && consumed <= text.size());
        cp::ReadNumber(text);
        cp::ReadUnsigned32(text);
        cp::CodePageFromEncode(text);
    };
    std::vector<std::string> all;
    for (std::size_t offset = 0; offset < output.size(); offset += blockBytes) {
        lines.clear();
        reader.Feed(output.data() + offset, std::min(blockBytes, output.size() - offset), lines);
        for (const std::string& line : lines) parse(line);
        all.insert(all.end(), lines.begin(), lines.end());
    }
    std::string last;
    if (reader.Finish(last)) {
        parse(last);
        all.push_back(last);
    }
    FUZZ_CHECK(all == LinesInOneRead(output, maxLine));
    return 0;
}
