// Profile files as another program or a user may leave them: lookups by section and key, the
// caller's buffer cut, numbers, and an edit, which must keep the value it wrote readable.
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/profile.h"
#include "platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::size_t buffer = input.Byte() % 8;
    const std::wstring path = platform::Utf8ToWide(fuzz::WriteScratchFile("set.ini", input.Rest()));

    for (const wchar_t* section : {L"Install", L"install", L"Setup", L""}) {
        for (const wchar_t* key : {L"Language", L"Path", L"DownloadType", L""}) {
            const std::wstring value = platform::GetProfileString(section, key, L"dflt", path, buffer);
            if (buffer > 0) FUZZ_CHECK(value.size() < buffer);
            platform::GetProfileInt(section, key, -7, path);
        }
    }
    if (platform::WriteProfileString(L"Install", L"Language", L"xx-YY", path))
        FUZZ_CHECK(platform::GetProfileString(L"Install", L"Language", L"", path) == L"xx-YY");
    return 0;
}
