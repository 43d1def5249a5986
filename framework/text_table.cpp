/*
 * Holds one process-wide map from text ids to texts behind a single mutex. Add and Get lock it,
 * and the int overloads turn the number into its decimal text first, so Add(5, …) and Add(L"5", …)
 * write the same entry. Substitute scans for %{digits} tokens and looks each one up through Get.
 * The lock is taken once per token and is never held across the scan, because the mutex cannot be
 * locked again by the thread that holds it.
 */
#include "framework/text_table.h"

#include <map>
#include <mutex>

namespace framework {

namespace {
std::mutex g_lock;
// The map is created on first use. std::less<> lets find take a wstring_view without building a
// wstring.
std::map<std::wstring, std::wstring, std::less<>>& Entries() {
    static std::map<std::wstring, std::wstring, std::less<>> entries;
    return entries;
}
}  // namespace

void TextTable::Add(std::wstring_view id, std::wstring_view text) {
    std::lock_guard<std::mutex> g(g_lock);
    Entries()[std::wstring(id)] = std::wstring(text);
}

void TextTable::Add(int id, std::wstring_view text) {
    Add(std::to_wstring(id), text);
}

std::optional<std::wstring> TextTable::Get(std::wstring_view id) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = Entries().find(id);
    if (it == Entries().end()) return std::nullopt;
    return it->second;
}

std::optional<std::wstring> TextTable::Get(int id) {
    return Get(std::to_wstring(id));
}

// Example with entry 12 = "x": "a%{12}b" becomes "axb", "%{7}" with no entry 7 stays "%{7}", and
// "%{}" or a trailing "%{12" with no closing brace keeps its "%{" and the scan goes on after it.
std::wstring TextTable::Substitute(std::wstring_view text) {
    if (text.find(L"%{") == std::wstring_view::npos) return std::wstring(text);
    std::wstring out;
    size_t i = 0;
    while (i < text.size()) {
        size_t start = text.find(L"%{", i);
        if (start == std::wstring_view::npos) break;
        size_t end = start + 2;
        while (end < text.size() && text[end] >= L'0' && text[end] <= L'9') ++end;
        out.append(text.substr(i, start - i));
        if (end > start + 2 && end < text.size() && text[end] == L'}') {
            std::wstring_view id = text.substr(start + 2, end - start - 2);
            if (auto entry = Get(id)) {
                out += *entry;
            } else {
                out.append(text.substr(start, end + 1 - start));
            }
            i = end + 1;
        } else {
            out.append(text.substr(start, 2));
            i = start + 2;
        }
    }
    out.append(text.substr(i));
    return out;
}

void TextTable::ClearForTesting() {
    std::lock_guard<std::mutex> g(g_lock);
    Entries().clear();
}

}  // namespace framework
