// Profile files as another program or a user may leave them: lookups by section and key, the
// caller's buffer cut, numbers, and an edit, which must leave the value it wrote readable.
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/profile.h"
#include "platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const uint8_t choice = input.Byte();
    const std::size_t buffer = choice % 8;
    const std::wstring path = platform::Utf8ToWide(fuzz::WriteScratchFile("set.ini", input.Rest()));

    for (const wchar_t* section : {L"Install", L"install", L"Setup", L""}) {
        for (const wchar_t* key : {L"Language", L"Path", L"DownloadType", L""}) {
            const std::wstring value = platform::GetProfileString(section, key, L"dflt", path, buffer);
            if (buffer > 0) FUZZ_CHECK(value.size() < buffer);
            platform::GetProfileInt(section, key, -7, path);
        }
    }
    // Saves are slow (fsync): one input in eight tries an edit.
    if ((choice & 0x38) == 0 && platform::WriteProfileString(L"Install", L"Language", L"xx-YY", path))
        FUZZ_CHECK(platform::GetProfileString(L"Install", L"Language", L"", path) == L"xx-YY");
    return 0;
}
