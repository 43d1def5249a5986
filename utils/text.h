#pragma once
// Text services: code-page conversions and small string operations.
#include <cstdint>
#include <string>

namespace Utils {

// Code pages as the installer names them. 0 is the system "ANSI" code page, which on Linux is
// the locale's codeset (normally UTF-8); any other number n is converted through iconv "CP<n>".
constexpr unsigned kCodePageAnsi = 0;
constexpr unsigned kCodePageUtf8 = 65001;

// Converts up to the first zero byte; an empty result when the conversion yields nothing
// (an empty text, or an unknown code page). A byte sequence that is invalid in the code page
// (or a character cut off at the end, as in a read split mid-character) becomes U+FFFD, the
// way the system conversion treats it, so one bad byte never loses the whole text.
std::wstring ToWide(const std::string& text, unsigned codePage);
// Converts up to the first zero character, no default character: an empty result when any
// character cannot be represented.
std::string ToNarrow(const std::wstring& text, unsigned codePage);

bool StartsWith(const std::wstring& text, const std::wstring& prefix);
bool StartsWith(const std::string& text, const std::string& prefix);

// White space as the C runtime classifies it (iswspace).
std::wstring TrimLeft(const std::wstring& text);
std::wstring TrimRight(const std::wstring& text);
std::wstring Trim(const std::wstring& text);

// Replaces every occurrence, searching again from the start after each replacement. A
// replacement that contains the pattern is not supported (it would never end); it is
// then replaced in one left-to-right pass instead.
std::wstring ReplaceAll(const std::wstring& text, const std::wstring& pattern,
                        const std::wstring& replacement);

std::wstring ToDecimal(uint32_t value);

// A C0 or C1 control character, or DEL: nothing a folder name or a printed line should hold.
inline bool IsControlCharacter(wchar_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace Utils
