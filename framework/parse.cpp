/*
 * Turns skin attribute strings into numbers, colours, rectangles and image specifications, and
 * finds skin files on disk. The integer parsers share ParseIntList, and the hex parsers share
 * StripHexPrefix and HexDigit. ParseImageSpec builds on ParseRect, ParseHexValue, ParseInt and
 * ParseBool for its values. ResolveOnDisk tries the exact path first and only then walks the
 * directories one component at a time.
 */
#include "framework/parse.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cwctype>

#include "platform/utf8.h"

namespace framework {

std::string ToUtf8(std::wstring_view text) {
    return platform::WideToUtf8(text);
}

std::wstring FromUtf8(std::string_view text) {
    return platform::Utf8ToWide(text);
}

// Gives the value of one hexadecimal digit in either case, and -1 for any other character, which
// the callers treat as a parse failure.
static int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

static std::wstring_view StripHexPrefix(std::wstring_view text) {
    if (!text.empty() && text[0] == L'#') return text.substr(1);
    if (text.size() >= 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) return text.substr(2);
    return text;
}

std::optional<uint32_t> ParseHexValue(std::wstring_view text) {
    std::wstring_view digits = StripHexPrefix(text);
    // At most 8 digits, so the value fits 32 bits and the shifts below never push a digit out:
    // "#FF0000" gives 0xFF0000.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (wchar_t c : digits) {
        int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return v;
}

std::optional<Color> ParseColor(std::wstring_view text) {
    std::wstring_view digits = StripHexPrefix(text);
    // Equal sizes mean there was no prefix. A colour also needs all eight digits, so "#FF0000" and
    // "FF00FF00" both fail here.
    if (digits.size() == text.size() || digits.size() != 8) return std::nullopt;
    return ParseHexValue(text);
}

std::optional<std::vector<int>> ParseIntList(std::wstring_view text, size_t count) {
    std::vector<int> values;
    size_t i = 0;
    while (values.size() < count) {
        bool negative = false;
        if (i < text.size() && text[i] == L'-') {
            negative = true;
            ++i;
        }
        size_t start = i;
        long long v = 0;
        while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') {
            v = v * 10 + (text[i] - L'0');
            // Capping each number at a billion keeps the value inside int before the cast below.
            if (v > 1000000000) return std::nullopt;
            ++i;
        }
        if (i == start) return std::nullopt;
        values.push_back(static_cast<int>(negative ? -v : v));
        if (values.size() == count) break;
        if (i >= text.size()) return std::nullopt;
        // Any single character separates, so "1,2" and "1x2" parse alike. "1,,2" fails because the
        // second comma leaves the next number empty.
        ++i;  // one separator character
    }
    // Trailing text is refused: ParseInt("5x") stops after one number with a character left and
    // gives nullopt.
    if (i != text.size()) return std::nullopt;
    return values;
}

std::optional<int> ParseInt(std::wstring_view text) {
    auto v = ParseIntList(text, 1);
    if (!v) return std::nullopt;
    return (*v)[0];
}

std::optional<Rect> ParseRect(std::wstring_view text) {
    auto v = ParseIntList(text, 4);
    if (!v) return std::nullopt;
    return Rect{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

std::wstring ToLowerAscii(std::wstring_view text) {
    std::wstring out(text);
    for (auto& c : out)
        if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
    return out;
}

std::string ResolveOnDisk(const std::string& folder, std::wstring_view relative) {
    std::string rel = ToUtf8(relative);
    for (auto& c : rel)
        if (c == '\\') c = '/';
    // A relative path needs a folder to sit under. A path starting with '/' is taken as absolute,
    // and the folder is dropped.
    if (rel.empty() || (folder.empty() && rel[0] != '/')) return {};
    std::string base = folder;
    if (rel[0] == '/') base.clear();
    if (!base.empty() && base.back() != '/') base += '/';
    struct stat st;
    if (stat((base + rel).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return base + rel;
    // Component by component, without regard to case.
    std::string current = base.empty() ? std::string("/") : base;
    // For an absolute path the walk starts at the root, and the component scan starts after its
    // leading slash.
    size_t start = rel[0] == '/' ? 1 : 0;
    // The loop ends once start passes rel.size(). Empty parts from doubled or trailing slashes are
    // skipped. For folder "/skin" and "res/MAINWND/bg1.png", it lists /skin/ to find "res", then
    // that folder to find "mainWnd", then "bg1.png".
    while (start <= rel.size()) {
        size_t slash = rel.find('/', start);
        std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        start = slash == std::string::npos ? rel.size() + 1 : slash + 1;
        if (part.empty()) continue;
        DIR* dir = opendir(current.c_str());
        if (!dir) return {};
        std::string found;
        std::wstring want = FromUtf8(part);
        while (dirent* e = readdir(dir)) {
            // The first matching entry wins, so when two names differ only in case, the result
            // depends on readdir's order.
            if (EqualsNoCase(FromUtf8(e->d_name), want)) {
                found = e->d_name;
                break;
            }
        }
        closedir(dir);
        if (found.empty()) return {};
        if (current.back() != '/') current += '/';
        current += found;
    }
    // The last component must be a regular file; a directory matched by name still gives an empty
    // result.
    if (stat(current.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return current;
}

bool ParseBool(std::wstring_view text) {
    return EqualsNoCase(text, L"true");
}

ImageSpec ParseImageSpec(std::wstring_view text) {
    ImageSpec spec;
    // Without any quote the whole value is the path, e.g. "res/bg.png". A value of blanks only
    // leaves the file empty.
    if (text.find(L'\'') == std::wstring_view::npos) {
        // A bare path; surrounding blanks are not part of it.
        size_t b = text.find_first_not_of(L" \t");
        size_t e = text.find_last_not_of(L" \t");
        if (b != std::wstring_view::npos) spec.file = std::wstring(text.substr(b, e - b + 1));
        return spec;
    }
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
        size_t eq = text.find(L'=', i);
        if (eq == std::wstring_view::npos) break;
        // The key is the text up to the next '=', lowered, so "file='a.png' fade='128'" gives the
        // keys "file" and "fade". A later repeat of a key overwrites the earlier one, and a
        // malformed value leaves the field as it was.
        std::wstring key = ToLowerAscii(text.substr(i, eq - i));
        while (!key.empty() && key.back() == L' ') key.pop_back();
        size_t open = text.find(L'\'', eq);
        if (open == std::wstring_view::npos) break;
        size_t close = text.find(L'\'', open + 1);
        if (close == std::wstring_view::npos) break;  // unterminated value: ignore the rest
        std::wstring_view value = text.substr(open + 1, close - open - 1);
        i = close + 1;
        if (key == L"file") {
            spec.file = std::wstring(value);
        } else if (key == L"dest") {
            if (auto r = ParseRect(value)) spec.dest = *r;
        } else if (key == L"corner") {
            if (auto r = ParseRect(value);
                r && r->left >= 0 && r->top >= 0 && r->right >= 0 && r->bottom >= 0)
                spec.corner = *r;
        } else if (key == L"mask") {
            if (auto m = ParseHexValue(value)) spec.mask = *m & 0xFFFFFF;
        } else if (key == L"fade") {
            if (auto f = ParseInt(value); f && *f >= 0 && *f <= 255) spec.fade = *f;
        } else if (key == L"hole") {
            spec.hole = ParseBool(value);
        } else if (key == L"xtiled") {
            spec.xtiled = ParseBool(value);
        } else if (key == L"ytiled") {
            spec.ytiled = ParseBool(value);
        }
    }
    return spec;
}

}  // namespace framework
