#pragma once
// Percent-encoding of a download address for the system download service.
#include <string>

namespace Utils {

// Converts the text to UTF-8, copies every byte from 33 to 126 unchanged, writes the space as
// "+" and every other byte as "%" and two upper-case hexadecimal digits, and converts the result
// back to wide text. Reserved characters (":", "/", "?", "&", "=", "%") therefore pass unchanged,
// so an address keeps its structure. Text that cannot be converted to UTF-8 (a lone surrogate)
// gives an empty result.
std::wstring UrlEncode(const std::wstring& text);

}  // namespace Utils
