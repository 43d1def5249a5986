/*
 * Reads the line protocol of a child's standard output. LineReader joins the output's arbitrary
 * reads into capped lines, and DecodeBlock turns each line's bytes into text in the current code
 * page. SplitLines and MatchKey pick out "Key=value" lines, and the Read* helpers turn their
 * values into numbers. CodePageFromEncode picks the code page for later lines and falls back to
 * ANSI when the system cannot convert the chosen one. A reader keeps its partial line between Feed
 * calls until Finish resets it, so one reader serves one output stream.
 */
#include "install/console_protocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <limits>

#include "utils/log.h"
#include "utils/text.h"

namespace console_protocol {

std::wstring DecodeBlock(const char* bytes, std::size_t count, unsigned codePage) {
    // Bytes after the first zero byte are never decoded; length bounds every search below.
    const std::size_t length = strnlen(bytes, count);
    std::wstring text;
    std::size_t start = 0;
    // For "ab\n" the first pass decodes "ab" and adds the line feed; the second starts at length,
    // finds nothing and adds nothing, giving L"ab\n".
    while (start <= length) {
        const char* end = static_cast<const char*>(std::memchr(bytes + start, '\n', length - start));
        const std::size_t lineEnd = end ? static_cast<std::size_t>(end - bytes) : length;
        // An empty segment, as between two adjacent line feeds, skips the conversion but still
        // keeps its line feed.
        if (lineEnd > start) text += Utils::ToWide(std::string(bytes + start, lineEnd - start), codePage);
        if (!end) break;
        text += L'\n';
        start = lineEnd + 1;
    }
    return text;
}

void LineReader::Feed(const char* bytes, std::size_t count, std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            // An empty line is handed on as an empty string; a dropped line gives nothing at its
            // line feed.
            if (!dropping_) lines.push_back(std::move(pending_));
            // A moved-from string's contents are unspecified, so it is cleared before the next
            // line's bytes arrive.
            pending_.clear();
            dropping_ = false;
        } else if (c != '\0' && !dropping_) {
            // A line of exactly maxLineBytes_ bytes is kept; only the byte after that starts
            // dropping. With a cap of 4, "abcd\n" passes and "abcde\n" is dropped whole.
            if (pending_.size() == maxLineBytes_) {
                UTILS_LOG("output line longer than %zu bytes dropped\r\n", maxLineBytes_);
                dropping_ = true;
                pending_.clear();
                // Gives back the memory the over-long line took.
                pending_.shrink_to_fit();
            } else {
                pending_.push_back(c);
            }
        }
    }
}

bool LineReader::Finish(std::string& line) {
    // An empty unfinished line is not reported; either way the reader is reset for another output.
    const bool finished = !dropping_ && !pending_.empty();
    if (finished) line = std::move(pending_);
    pending_.clear();
    dropping_ = false;
    return finished;
}

std::vector<std::wstring> SplitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) {
            // A trailing line feed adds no empty last line: "a\n" gives one line, "\n" one empty
            // line.
            if (start < text.size()) lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool MatchKey(const std::wstring& line, const wchar_t* key, std::wstring& value) {
    const std::size_t keyLength = std::wcslen(key);
    if (line.compare(0, keyLength, key) != 0) return false;
    std::size_t end = line.size();
    // The length check keeps a line that is only the key from being shortened below it; "Key=\r"
    // gives an empty value.
    if (end > keyLength && line[end - 1] == L'\r') --end;
    value = line.substr(keyLength, std::min(end - keyLength, kMaxValueChars));
    return true;
}

// The value's leading blanks skipped, as narrow ASCII up to the first character that cannot
// be part of a number.
static std::string NumberPrefix(const std::wstring& value) {
    std::size_t i = 0;
    while (i < value.size() && std::iswspace(value[i])) ++i;
    std::string ascii;
    for (; i < value.size() && ascii.size() < 400; ++i) {
        const wchar_t c = value[i];
        if (c > 0x7f || std::iswspace(c)) break;
        ascii.push_back(static_cast<char>(c));
    }
    return ascii;
}

double ReadNumber(const std::wstring& value) {
    std::string ascii = NumberPrefix(value);
    const char* first = ascii.data();
    const char* last = ascii.data() + ascii.size();
    bool negative = false;
    // std::from_chars refuses a leading '+' but accepts '-', so the sign is taken here and a
    // second sign is refused.
    if (first != last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
    }
    if (first != last && (*first == '+' || *first == '-')) return 0;  // a second sign
    double number = 0;
    // Trailing characters are ignored: "1.5kg" gives 1.5.
    const auto result = std::from_chars(first, last, number, std::chars_format::general);
    // Out-of-range values, "inf" and "nan" all give 0.
    if (result.ec != std::errc() || !std::isfinite(number)) return 0;
    return negative ? -number : number;
}

bool ReadInteger(const std::wstring& value, long long& number, std::size_t* consumed) {
    std::size_t i = 0;
    while (i < value.size() && std::iswspace(value[i])) ++i;
    bool negative = false;
    // A sign with no digits after it still returns false below.
    if (i < value.size() && (value[i] == L'+' || value[i] == L'-')) negative = value[i++] == L'-';
    const std::size_t digitsStart = i;
    unsigned long long magnitude = 0;
    const unsigned long long limit = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    for (; i < value.size() && value[i] >= L'0' && value[i] <= L'9'; ++i) {
        magnitude = magnitude * 10 + static_cast<unsigned>(value[i] - L'0');
        // Clamping keeps the negation defined: twenty nines read as the largest long long, or its
        // negative with a minus.
        if (magnitude > limit) magnitude = limit;  // saturate
    }
    if (i == digitsStart) return false;
    number = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    // The count includes leading blanks and the sign: L"  -12x" gives -12 and 5.
    if (consumed) *consumed = i;
    return true;
}

uint32_t ReadUnsigned32(const std::wstring& value) {
    long long number = 0;
    if (!ReadInteger(value, number)) return 0;
    // Wraps modulo 2^32: 4294967296 gives 0.
    return static_cast<uint32_t>(static_cast<unsigned long long>(number));
}

unsigned CodePageFromEncode(const std::wstring& value) {
    if (value == L"UTF8") return Utils::kCodePageUtf8;
    if (value == L"ACP") return Utils::kCodePageAnsi;
    long long number = 0;
    // Only 1 to 65535 can name a code page; zero, negatives and larger numbers give ANSI.
    if (!ReadInteger(value, number) || number <= 0 || number > 0xffff) return Utils::kCodePageAnsi;
    const unsigned codePage = static_cast<unsigned>(number);
    // A code page this system cannot convert would decode every later read to nothing, and a
    // later "State=Fail" or "Error=" would go unseen; the package's text is read as ANSI then.
    if (Utils::ToWide("A", codePage) != L"A") {
        UTILS_LOG("code page %u cannot be converted; using ANSI\r\n", codePage);
        return Utils::kCodePageAnsi;
    }
    return codePage;
}

bool EndedBySignal(uint32_t exitCode) {
    // Other codes, 128 alone included, give false.
    switch (exitCode) {
        case 128 + 4:   // SIGILL
        case 128 + 6:   // SIGABRT
        case 128 + 7:   // SIGBUS
        case 128 + 8:   // SIGFPE
        case 128 + 9:   // SIGKILL
        case 128 + 11:  // SIGSEGV
        case 128 + 15:  // SIGTERM
            return true;
        default:
            return false;
    }
}

}  // namespace console_protocol
