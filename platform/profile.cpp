/*
 * Reads and writes INI-style profile files with a Windows-style interface. Each call reads the
 * whole file and decodes it as UTF-16LE with a byte-order mark, or as UTF-8 with or without one. A
 * NUL anywhere marks the file as binary, and it is then refused. The text is split into lines, and
 * sections and keys are matched without regard to case. Reads fall back to the caller's default on
 * any failure. Writes go through UpdateFileAtomically, which edits the lines in place and keeps
 * the file's UTF-8 mark and its line-ending style.
 */
#include "platform/profile.h"

#include <climits>
#include <optional>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/utf8.h"

namespace platform {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\f' || c == L'\v';
}

std::wstring TrimBlanks(const std::wstring& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The decoded text of a profile file, or nothing when it is not a text file we may read
// (unreadable, too large, binary).
struct Decoded {
    std::wstring text;
    bool utf8Bom = false;
};

// In UTF-16, an odd trailing byte is dropped, because the pair loop needs both bytes of a unit.
std::optional<Decoded> Decode(const std::string& bytes) {
    Decoded d;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // UTF-16LE with its byte-order mark (what a Windows tool may have written).
        std::u16string units;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        for (size_t i = 0; i < units.size(); ++i) {
            char32_t cp = units[i];
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF) {
                // A high and low surrogate pair joins into one code point: D83D DE00 gives 0x10000
                // + (0x3D << 10) + 0x200 = 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                // A surrogate without its partner becomes U+FFFD rather than failing the decode.
                cp = 0xFFFD;
            }
            // A NUL code unit marks the file as binary, just as a NUL byte does on the UTF-8 path.
            if (cp == 0) return std::nullopt;
            d.text.push_back(static_cast<wchar_t>(cp));
        }
        return d;
    }
    std::string_view view = bytes;
    // The UTF-8 mark is remembered so that a rewrite puts it back in front.
    if (view.substr(0, 3) == kUtf8Bom) {
        view.remove_prefix(3);
        d.utf8Bom = true;
    }
    if (view.find('\0') != std::string_view::npos) return std::nullopt;  // binary, not a profile
    d.text = Utf8ToWide(view);
    return d;
}

std::vector<std::wstring> SplitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    // A final newline adds no empty last line: "a\n\nb\n" gives "a", "", "b", and empty text gives
    // no lines at all.
    while (start < text.size()) {
        size_t nl = text.find(L'\n', start);
        if (nl == std::wstring::npos) nl = text.size();
        std::wstring line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        lines.push_back(std::move(line));
        start = nl + 1;
    }
    return lines;
}

// "[name]" -> name; nothing for other lines.
std::optional<std::wstring> SectionName(const std::wstring& line) {
    std::wstring t = TrimBlanks(line);
    if (t.empty() || t[0] != L'[') return std::nullopt;
    // A header without its closing bracket opens no section.
    size_t close = t.rfind(L']');
    if (close == std::wstring::npos) return std::nullopt;
    return TrimBlanks(t.substr(1, close - 1));
}

// "key=value" -> key (trimmed); nothing for comments and lines without "=".
std::optional<std::wstring> KeyName(const std::wstring& line, std::wstring* value) {
    std::wstring t = TrimBlanks(line);
    // A line starting with '[' that failed SectionName (no closing bracket) is not a key line
    // either.
    if (t.empty() || t[0] == L';' || t[0] == L'#' || t[0] == L'[') return std::nullopt;
    // The split is at the first '=' of the untrimmed line, so "k = x=y" gives key "k" and the
    // untrimmed value " x=y".
    size_t eq = line.find(L'=');
    if (eq == std::wstring::npos) return std::nullopt;
    if (value) *value = line.substr(eq + 1);
    return TrimBlanks(line.substr(0, eq));
}

std::optional<std::wstring> FindValue(const std::vector<std::wstring>& lines, const std::wstring& section,
                                      const std::wstring& key) {
    bool inSection = false;
    for (const auto& line : lines) {
        if (auto name = SectionName(line)) {
            // The first section of that name is the one that counts.
            if (inSection) return std::nullopt;
            inSection = SameNameNoCase(*name, section);
            continue;
        }
        if (!inSection) continue;
        std::wstring value;
        auto k = KeyName(line, &value);
        if (k && SameNameNoCase(*k, key)) return value;
    }
    return std::nullopt;
}

std::wstring CutToBuffer(std::wstring value, std::size_t bufferChars) {
    // bufferChars keeps one slot for a terminator: 5 allows at most 4 characters, and 0 means no
    // cut.
    if (bufferChars > 0 && value.size() > bufferChars - 1) value.resize(bufferChars - 1);
    return value;
}

std::optional<std::wstring> ReadValue(const std::wstring& section, const std::wstring& key,
                                      const std::wstring& path) {
    std::string bytes;
    if (ReadWholeFile(WideToUtf8(path), bytes) != ReadResult::kOk) return std::nullopt;
    auto decoded = Decode(bytes);
    if (!decoded) return std::nullopt;
    auto value = FindValue(SplitLines(decoded->text), section, key);
    if (!value) return std::nullopt;
    std::wstring v = TrimBlanks(*value);
    // One pair of enclosing quotes is stripped after trimming: "\"a b\"" gives "a b", while a lone
    // "\"" stays as it is.
    if (v.size() >= 2 && v.front() == L'"' && v.back() == L'"') v = v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

std::wstring GetProfileString(const std::wstring& section, const std::wstring& key,
                              const std::wstring& defaultValue, const std::wstring& path,
                              std::size_t bufferChars) {
    auto value = ReadValue(section, key, path);
    return CutToBuffer(value ? *value : defaultValue, bufferChars);
}

int GetProfileInt(const std::wstring& section, const std::wstring& key, int defaultValue,
                  const std::wstring& path) {
    auto value = ReadValue(section, key, path);
    if (!value) return defaultValue;
    const std::wstring& v = *value;
    size_t i = 0;
    while (i < v.size() && IsBlank(v[i])) ++i;
    bool negative = false;
    // Blanks were already trimmed by ReadValue. Here an optional sign is read, then digits up to
    // the first non-digit: "12ab" gives 12, and "abc" gives 0, not the default.
    if (i < v.size() && (v[i] == L'+' || v[i] == L'-')) negative = v[i++] == L'-';
    long long n = 0;
    for (; i < v.size() && v[i] >= L'0' && v[i] <= L'9'; ++i) {
        n = n * 10 + (v[i] - L'0');
        // Capping at INT_MAX + 1 lets "-2147483648" and anything lower end as INT_MIN, while the
        // positive side is clamped to INT_MAX below.
        if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;  // saturate
    }
    if (negative) n = -n;
    if (n > INT_MAX) n = INT_MAX;
    return static_cast<int>(n);
}

namespace {

// Sets key=value in the section (added at the end of the file when missing), replacing the
// key's first line or adding one after the section's last entry.
void SetKey(std::vector<std::wstring>& lines, const std::wstring& section, const std::wstring& key,
            const std::wstring& value) {
    // A line break inside the value would end the line and could forge other keys: it is
    // written as a blank.
    std::wstring safeValue = value;
    for (auto& c : safeValue)
        if (c == L'\n' || c == L'\r') c = L' ';
    const std::wstring newLine = key + L"=" + safeValue;

    size_t sectionLine = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        auto name = SectionName(lines[i]);
        if (name && SameNameNoCase(*name, section)) {
            sectionLine = i;
            break;
        }
    }
    // A missing section is appended at the end of the file with the key as its only entry.
    if (sectionLine == lines.size()) {
        lines.push_back(L"[" + section + L"]");
        lines.push_back(newLine);
        return;
    }
    // The new key goes right after the last non-blank line, so blank lines that separate this
    // section from the next stay below it.
    size_t lastEntry = sectionLine;  // the section's last non-blank line
    for (size_t i = sectionLine + 1; i < lines.size(); ++i) {
        if (SectionName(lines[i])) break;
        if (!TrimBlanks(lines[i]).empty()) lastEntry = i;
        auto k = KeyName(lines[i], nullptr);
        if (k && SameNameNoCase(*k, key)) {
            lines[i] = newLine;
            return;
        }
    }
    lines.insert(lines.begin() + static_cast<long>(lastEntry) + 1, newLine);
}

}  // namespace

bool WriteProfileString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                        const std::wstring& path) {
    return WriteProfileStrings(section, {{key, value}}, path);
}

bool WriteProfileStrings(const std::wstring& section,
                         const std::vector<std::pair<std::wstring, std::wstring>>& entries,
                         const std::wstring& path) {
    // An empty section or key refuses the whole write before the file is touched.
    if (section.empty()) return false;
    for (const auto& [key, value] : entries)
        if (key.empty()) return false;

    bool refused = false;
    bool saved = UpdateFileAtomically(
        WideToUtf8(path), [&](ReadResult state, const std::string& bytes) -> std::optional<std::string> {
            // refused makes the result false whenever this callback declines, whatever
            // UpdateFileAtomically returns for that case.
            if (state != ReadResult::kOk && state != ReadResult::kMissing) {
                refused = true;  // unreadable or too large: keep it as it is
                return std::nullopt;
            }
            // A missing file starts as empty text without a byte-order mark, so it is created as
            // plain UTF-8 with "\n" endings.
            auto decoded = state == ReadResult::kMissing ? std::optional<Decoded>(Decoded{}) : Decode(bytes);
            if (!decoded) {
                refused = true;  // binary content is not ours to rewrite
                return std::nullopt;
            }
            // A single "\r\n" anywhere makes every line, including the last, end in "\r\n";
            // otherwise every line ends in "\n".
            const std::wstring eol = decoded->text.find(L"\r\n") != std::wstring::npos ? L"\r\n" : L"\n";
            std::vector<std::wstring> lines = SplitLines(decoded->text);
            // Entries are applied in order, so a key given twice ends with its later value, since
            // the second SetKey replaces the line the first one wrote.
            for (const auto& [key, value] : entries) SetKey(lines, section, key, value);
            std::wstring text;
            for (const auto& line : lines) text += line + eol;
            std::string out = decoded->utf8Bom ? std::string(kUtf8Bom) : std::string();
            out += WideToUtf8(text);
            return out;
        });
    return saved && !refused;
}

}  // namespace platform
