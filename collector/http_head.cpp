/*
 * Parses the head of an HTTP/1 request into an HttpHead and decodes form-encoded text.
 * ParseHttpHead splits the request line at its first and last space, then walks each
 * CRLF-separated header line. It records only the headers that decide the body's length and
 * whether the connection is kept; other headers are skipped, but each must still have a colon
 * after a non-empty name. FormDecode is independent of the parser and turns hex escapes into bytes
 * through HexValue.
 */
#include "collector/http_head.h"

#include <cctype>

namespace collector {

namespace {

// ASCII comparison that ignores case, as header names and these values are matched; the unsigned
// char cast keeps tolower defined for bytes above 127.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// -1 marks a byte that is not a hex digit, which makes FormDecode keep a '%' as it is.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string FormDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool ParseHttpHead(std::string_view text, HttpHead& head) {
    std::size_t lineEnd = text.find("\r\n");
    std::string_view line = text.substr(0, lineEnd);
    const std::size_t firstSpace = line.find(' ');
    const std::size_t lastSpace = line.rfind(' ');
    // A target of at least one byte must sit between the spaces: in "GET / HTTP/1.1" firstSpace is
    // 3 and lastSpace is 5. Spaces inside the target stay in it, since only the outermost two are
    // used.
    if (firstSpace == std::string_view::npos || firstSpace == 0 || lastSpace <= firstSpace + 1) return false;
    const std::string_view version = line.substr(lastSpace + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
    head.http10 = version == "HTTP/1.0";
    head.method = std::string(line.substr(0, firstSpace));
    const std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const std::size_t question = target.find('?');
    head.path = std::string(target.substr(0, question));
    head.query = question == std::string_view::npos ? "" : std::string(target.substr(question + 1));
    // Every line after the request line must be a header, so an empty line has no colon and fails;
    // the text must therefore not end in CRLF.
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = text.find("\r\n", start);
        line =
            text.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = Trim(line.substr(colon + 1));
        if (SameText(name, "Content-Length")) {
            // Eighteen digits keep the value below 10^18, so the accumulation cannot overflow a
            // 64-bit size_t; a second Content-Length is refused.
            if (value.empty() || value.size() > 18 || head.hasLength) return false;
            std::size_t length = 0;
            for (char c : value) {
                if (c < '0' || c > '9') return false;
                length = length * 10 + static_cast<std::size_t>(c - '0');
            }
            head.contentLength = length;
            head.hasLength = true;
        } else if (SameText(name, "Transfer-Encoding")) {
            head.chunked = true;  // any coding: the body's length is not known up front
        } else if (SameText(name, "Connection")) {
            // Repeated Connection headers add up; the whole value must equal "close" or
            // "keep-alive", so a list of tokens matches neither.
            head.closeAsked = head.closeAsked || SameText(value, "close");
            head.keepAliveAsked = head.keepAliveAsked || SameText(value, "keep-alive");
        } else if (SameText(name, "Expect")) {
            head.expectContinue = SameText(value, "100-continue");
        }
    }
    return true;
}

}  // namespace collector
