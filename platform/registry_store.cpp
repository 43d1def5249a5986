/*
 * Keeps typed, named values in one text file per backslash-separated key path under RegistryRoot.
 * KeyFile maps the key path to its file. Reads go through ReadWholeFile and Parse. Writes go
 * through UpdateFileAtomically, whose callback parses the current bytes, replaces or appends the
 * value and returns the whole new text. Escape and Unescape are inverses for the five escaped
 * characters, so any name or data survives a round trip through a line.
 */
#include "platform/registry_store.h"

#include <optional>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/utf8.h"

// Store format: UTF-8 text, one value per line:
//   <escaped name> TAB <type in decimal> TAB <escaped data> LF
// after a first line "#scrivex-registry 1". Escapes: "\\" backslash, "\t" tab, "\n" line feed,
// "\r" carriage return, "\0" a zero character. Lines that do not parse are skipped on reading
// and dropped on the next write.
namespace platform {
namespace {

// Parse needs no special case for this line: it has no tab, so it is skipped like any malformed
// line.
constexpr const char* kHeader = "#scrivex-registry 1";

struct Value {
    std::wstring name;
    uint32_t type;
    std::wstring data;
};

// Escapes in wide characters and converts to UTF-8 once at the end, so no raw tab or line feed can
// split a field or a line; a name holding a, TAB, b is written as the four characters a\tb.
std::string Escape(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        switch (c) {
            case L'\\':
                out += L"\\\\";
                break;
            case L'\t':
                out += L"\\t";
                break;
            case L'\n':
                out += L"\\n";
                break;
            case L'\r':
                out += L"\\r";
                break;
            case L'\0':
                out += L"\\0";
                break;
            default:
                out.push_back(c);
        }
    }
    return WideToUtf8(out);
}

// Gives nothing for a backslash at the very end, or one followed by anything but \, t, n, r or 0
// (for example x\q), and Parse then skips the whole line.
std::optional<std::wstring> Unescape(const std::string& utf8) {
    std::wstring in = Utf8ToWide(utf8), out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != L'\\') {
            out.push_back(in[i]);
            continue;
        }
        if (++i == in.size()) return std::nullopt;
        switch (in[i]) {
            case L'\\':
                out.push_back(L'\\');
                break;
            case L't':
                out.push_back(L'\t');
                break;
            case L'n':
                out.push_back(L'\n');
                break;
            case L'r':
                out.push_back(L'\r');
                break;
            case L'0':
                out.push_back(L'\0');
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

// Keeps file order and duplicates. The ten-digit and digits-only checks keep stoull from throwing;
// "4294967296" passes them but fails the range check, so its line is skipped.
std::vector<Value> Parse(const std::string& bytes) {
    std::vector<Value> values;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t nl = bytes.find('\n', start);
        if (nl == std::string::npos) break;  // a line without its end was never completely written
        std::string line = bytes.substr(start, nl - start);
        start = nl + 1;
        size_t tab1 = line.find('\t');
        size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos) continue;
        auto name = Unescape(line.substr(0, tab1));
        auto data = Unescape(line.substr(tab2 + 1));
        std::string typeText = line.substr(tab1 + 1, tab2 - tab1 - 1);
        if (!name || !data || typeText.empty() || typeText.size() > 10 ||
            typeText.find_first_not_of("0123456789") != std::string::npos)
            continue;
        unsigned long long type = std::stoull(typeText);
        if (type > 0xFFFFFFFFull) continue;
        values.push_back({*name, static_cast<uint32_t>(type), *data});
    }
    return values;
}

// "Software\OrvaneSoft\Scrivex" -> <root>/Software/OrvaneSoft/Scrivex.reg; nothing for a key
// path with empty, "." or ".." parts or a "/" (it would leave the store).
std::optional<std::string> KeyFile(const std::wstring& keyPath) {
    std::string path = RegistryRoot();
    size_t start = 0;
    if (keyPath.empty()) return std::nullopt;
    // The loop runs once past the last separator, so a trailing, leading or doubled backslash
    // yields an empty part and the key is rejected; "A\B" gives <root>/A/B.reg.
    while (start <= keyPath.size()) {
        size_t sep = keyPath.find(L'\\', start);
        if (sep == std::wstring::npos) sep = keyPath.size();
        std::wstring part = keyPath.substr(start, sep - start);
        if (part.empty() || part == L"." || part == L".." || part.find(L'/') != std::wstring::npos ||
            part.find(L'\0') != std::wstring::npos)
            return std::nullopt;
        path += "/" + WideToUtf8(part);
        start = sep + 1;
    }
    return path + ".reg";
}

}  // namespace

std::string RegistryRoot() {
    const char* config = getenv("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME counts as unset.
    std::string base = config && *config ? std::string(config) : HomeFolder() + "/.config";
    return base + "/registry";
}

bool RegistryWriteValue(const std::wstring& keyPath, const std::wstring& name, uint32_t type,
                        const std::wstring& data) {
    auto file = KeyFile(keyPath);
    if (!file) return false;
    bool refused = false;
    // The callback sees the file's current content inside the atomic update, so the value merges
    // into whatever another writer saved last; a missing file starts from an empty store.
    bool saved = UpdateFileAtomically(
        *file,
        [&](ReadResult state, const std::string& bytes) -> std::optional<std::string> {
            if (state != ReadResult::kOk && state != ReadResult::kMissing) {
                refused = true;  // never replace a store file we could not read
                return std::nullopt;
            }
            std::vector<Value> values = Parse(bytes);
            bool replaced = false;
            // Every matching value is overwritten in place and takes the caller's spelling of the
            // name; with no match the value is appended at the end.
            for (auto& v : values) {
                if (SameNameNoCase(v.name, name)) {
                    v = {name, type, data};
                    replaced = true;
                }
            }
            if (!replaced) values.push_back({name, type, data});
            // The file is regenerated from the parsed values only, which is why lines Parse
            // skipped vanish on the next write.
            std::string out = std::string(kHeader) + "\n";
            for (const auto& v : values)
                out += Escape(v.name) + "\t" + std::to_string(v.type) + "\t" + Escape(v.data) + "\n";
            return out;
        },
        /*createFolder=*/true);
    // A refused read gives false even when the update itself reports success.
    return saved && !refused;
}

bool RegistryReadValue(const std::wstring& keyPath, const std::wstring& name, uint32_t& type,
                       std::wstring& data) {
    auto file = KeyFile(keyPath);
    if (!file) return false;
    std::string bytes;
    // A missing file gives false here like any other read failure; with duplicate names the first
    // in file order wins.
    if (ReadWholeFile(*file, bytes) != ReadResult::kOk) return false;
    for (const auto& v : Parse(bytes)) {
        if (SameNameNoCase(v.name, name)) {
            type = v.type;
            data = v.data;
            return true;
        }
    }
    return false;
}

}  // namespace platform
