// A package's or an uninstaller's standard output: each read (at most one block) decoded in the
// code page the output has chosen so far, then parsed line by line into events.
#include <algorithm>
#include <string>

#include "fuzz/fuzz_support.h"
#include "install/console_protocol.h"
#include "install/installer.h"
#include "install/uninstaller.h"

namespace cp = console_protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const bool uninstaller = input.Byte() & 1;
    // Where the output is cut into reads: every n bytes (1 to kReadBlockBytes).
    const std::size_t blockBytes = 1 + (input.Byte() * 7u) % cp::kReadBlockBytes;
    const std::string_view output = input.Rest();

    auto onEvent = [](int32_t, double, const std::wstring& text) {
        FUZZ_CHECK(text.size() <= cp::kMaxValueChars || text == L"安装包安装失败");
    };
    CInstaller package(onEvent, L"\"/nonexistent/package\"", L"/nonexistent/folder", false, false, false);
    UnInstaller previous(onEvent, L"/nonexistent/uninst", L"/nonexistent/folder");

    for (std::size_t offset = 0; offset < output.size(); offset += blockBytes) {
        const std::size_t count = std::min(blockBytes, output.size() - offset);
        const char* bytes = output.data() + offset;
        const unsigned codePage = uninstaller ? previous.CodePage() : package.CodePage();
        const std::wstring text = cp::DecodeBlock(bytes, count, codePage);
        const int result = uninstaller ? previous.Parse(text) : package.Parse(text);
        FUZZ_CHECK(result == 0 || result == 1 || result == 1000);
        for (const std::wstring& line : cp::SplitLines(text)) {
            long long number = 0;
            std::size_t consumed = 0;
            if (cp::ReadInteger(line, number, &consumed)) FUZZ_CHECK(consumed > 0 && consumed <= line.size());
            cp::ReadNumber(line);
            cp::ReadUnsigned32(line);
            cp::CodePageFromEncode(line);
        }
    }
    return 0;
}
