#pragma once
// The UTF-8 codec of the whole program: UTF-8 <-> wide (UTF-32) text.
// Malformed UTF-8 decodes to one U+FFFD per bad sequence and never loses the text after it:
// a sequence cut short by the end or by a byte that cannot continue it is one U+FFFD and
// decoding resumes at that byte; a complete sequence for a value UTF-8 must not carry
// (overlong, surrogate, above U+10FFFF) is one U+FFFD; any other stray byte is one U+FFFD.
// Code points that UTF-8 cannot carry (surrogates, above U+10FFFF) encode as U+FFFD.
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
