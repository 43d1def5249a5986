/*
 * Percent-encodes text through its UTF-8 bytes and widens the ASCII result back, one byte to one
 * wide character.
 */
#include "utils/url_encode.h"

#include "utils/text.h"

namespace Utils {

std::wstring UrlEncode(const std::wstring& text) {
    static const char kHex[] = "0123456789ABCDEF";
    const std::string utf8 = ToNarrow(text, kCodePageUtf8);
    std::string encoded;
    encoded.reserve(utf8.size() * 3);
    for (const unsigned char byte : utf8) {
        if (byte >= 33 && byte <= 126) {
            encoded.push_back(static_cast<char>(byte));
        } else if (byte == ' ') {
            encoded.push_back('+');
        } else {
            encoded.push_back('%');
            // The high nibble comes first, then the low one: byte 0xC3 becomes "%C3" and 0x0A
            // becomes "%0A".
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0x0F]);
        }
    }
    // Only ASCII remains, so the way back cannot fail.
    return std::wstring(encoded.begin(), encoded.end());
}

}  // namespace Utils
