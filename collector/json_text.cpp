/*
 * Builds JSON literals by hand: JsonQuote escapes the text byte by byte, and JsonNumber chooses
 * between an integer form and a six-significant-digit form.
 */
#include "collector/json_text.h"

#include <cmath>
#include <cstdio>

namespace collector {

std::string JsonQuote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    // Each byte is read as unsigned char, so bytes of 0x80 and above compare above 0x20 and are
    // copied unchanged, which leaves UTF-8 sequences intact.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string JsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    // A whole number under 1e15 in magnitude prints through long long, so 3.0 gives "3". Larger
    // values and fractions go to %.6g, so 2e15 gives "2e+15" and 0.1234567 gives "0.123457".
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return std::to_string(static_cast<long long>(value));
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

}  // namespace collector
