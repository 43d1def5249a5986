#include "utils/text.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <cwctype>

#include "platform/utf8.h"

namespace Utils {
namespace {

// The codeset of the user's locale (from the environment, without touching the process's own
// locale). The plain C locale's ASCII is taken as UTF-8, the Linux desktop's default, of which
// it is a subset.
std::string AnsiCodeset() {
    static const std::string codeset = [] {
        std::string name = "UTF-8";
        locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        if (loc) {
            const char* cs = nl_langinfo_l(CODESET, loc);
            if (cs && *cs && std::strcmp(cs, "ANSI_X3.4-1968") != 0 && std::strcmp(cs, "ASCII") != 0)
                name = cs;
            freelocale(loc);
        }
        return name;
    }();
    return codeset;
}

bool IsUtf8Name(const std::string& name) {
    return strcasecmp(name.c_str(), "UTF-8") == 0 || strcasecmp(name.c_str(), "UTF8") == 0;
}

// "" for UTF-8 (handled without iconv), else the iconv name of the code page.
std::string CodesetOf(unsigned codePage) {
    if (codePage == kCodePageUtf8) return "";
    if (codePage == kCodePageAnsi) {
        std::string cs = AnsiCodeset();
        return IsUtf8Name(cs) ? "" : cs;
    }
    return "CP" + std::to_string(codePage);
}

const char* WideCodeset() {
    return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? "UTF-32LE" : "UTF-32BE";
}

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

}  // namespace

std::wstring ToWide(const std::string& text, unsigned codePage) {
    const std::string input = text.substr(0, text.find('\0'));
    if (input.empty()) return {};
    const std::string codeset = CodesetOf(codePage);
    if (codeset.empty()) return platform::Utf8ToWide(input);

    Iconv cd(WideCodeset(), codeset.c_str());
    if (!cd.ok()) return {};  // unknown code page
    std::wstring out;
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    wchar_t buffer[256];
    while (inLeft > 0) {
        char* outPtr = reinterpret_cast<char*>(buffer);
        size_t outLeft = sizeof buffer;
        size_t rc = iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(reinterpret_cast<wchar_t*>(outPtr) - buffer));
        if (rc != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // A byte that is not valid in the code page, or a character cut off at the end of the
        // text (output is decoded in separate reads): one replacement character for it.
        out.push_back(L'\uFFFD');
        if (errno == EINVAL) break;
        ++in;
        --inLeft;
    }
    return out;
}

std::string ToNarrow(const std::wstring& text, unsigned codePage) {
    const std::wstring input = text.substr(0, text.find(L'\0'));
    if (input.empty()) return {};
    const std::string codeset = CodesetOf(codePage);
    if (codeset.empty()) return platform::WideToUtf8(input);

    Iconv cd(codeset.c_str(), WideCodeset());
    if (!cd.ok()) return {};
    std::string out;
    char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(input.data()));
    size_t inLeft = input.size() * sizeof(wchar_t);
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t rc = iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (rc != static_cast<size_t>(-1)) {
            if (rc > 0) return {};  // iconv substituted a character it cannot represent
            continue;
        }
        if (errno == E2BIG) continue;
        return {};  // a character the code page cannot represent: no default character
    }
    return out;
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::wstring TrimLeft(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
    return text.substr(i);
}

std::wstring TrimRight(const std::wstring& text) {
    size_t e = text.size();
    while (e > 0 && std::iswspace(static_cast<wint_t>(text[e - 1]))) --e;
    return text.substr(0, e);
}

std::wstring Trim(const std::wstring& text) {
    return TrimLeft(TrimRight(text));
}

std::wstring ReplaceAll(const std::wstring& text, const std::wstring& pattern,
                        const std::wstring& replacement) {
    if (pattern.empty()) return text;
    std::wstring result = text;
    if (replacement.find(pattern) != std::wstring::npos) {
        // Searching from the start again would never end: one left-to-right pass instead.
        std::wstring out;
        size_t pos = 0, hit;
        while ((hit = result.find(pattern, pos)) != std::wstring::npos) {
            out.append(result, pos, hit - pos);
            out += replacement;
            pos = hit + pattern.size();
        }
        out.append(result, pos, std::wstring::npos);
        return out;
    }
    size_t hit;
    while ((hit = result.find(pattern)) != std::wstring::npos)
        result.replace(hit, pattern.size(), replacement);
    return result;
}

std::wstring ToDecimal(uint32_t value) {
    return std::to_wstring(value);
}

}  // namespace Utils
