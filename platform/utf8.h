#pragma once
// UTF-8 <-> wide (UTF-32) conversion used inside the platform layer and by the text services.
// Malformed UTF-8 decodes to U+FFFD per bad sequence; code points that UTF-8 cannot carry
// (surrogates, above U+10FFFF) encode as U+FFFD.
#include <string>
#include <string_view>

namespace platform {

std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);
// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);
// True when the names are equal but for letter case, character by character (section, key and
// value names of the stores compare this way).
bool SameNameNoCase(std::wstring_view a, std::wstring_view b);

}  // namespace platform
