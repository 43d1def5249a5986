#pragma once
// The process-wide table of numbered interface texts. Skins refer to entry n by writing the
// token %{n} in a control's text; wherever a control's text is drawn or measured every such
// token whose id is present is replaced, and tokens with absent ids stay as written.
// Safe to use from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace framework {

class TextTable {
public:
    // Adding an id that exists replaces its text. Ids are kept by their decimal text.
    static void Add(std::wstring_view id, std::wstring_view text);
    static void Add(int id, std::wstring_view text);
    static std::optional<std::wstring> Get(std::wstring_view id);
    static std::optional<std::wstring> Get(int id);
    static std::wstring Substitute(std::wstring_view text);
    // Tests only: the table otherwise lives for the process.
    static void ClearForTesting();
};

}  // namespace framework
