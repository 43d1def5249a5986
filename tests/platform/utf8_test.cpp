// The program's UTF-8 codec: what bad bytes become, and that the text after them survives.
#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8Test, DecodesBadBytesToOneReplacementPerBadSequence) {
    struct Case {
        const char* bytes;
        std::wstring wide;
        bool valid;
    };
    const Case cases[] = {
        {"\xE4\xB8\xAD\xF0\x9F\x98\x80", L"中\U0001F600", true},
        {"a\xFF"
         "b",
         L"a\uFFFDb", false},                  // a byte that never occurs
        {"\x80\xBF", L"\uFFFD\uFFFD", false},  // stray continuation bytes
        {"\xE5\xAE", L"\uFFFD", false},        // cut short by the end
        {"ab\xE4"
         "c",
         L"ab\uFFFDc", false},  // cut short by a letter: the letter stays
        {"\xE4\xB8"
         "A\xE4\xB8\xAD",
         L"\uFFFDA中", false},                   // resumes at the byte that broke it
        {"\xC0\xAF", L"\uFFFD", false},          // overlong, as one sequence
        {"\xE0\x80\xAF", L"\uFFFD", false},      // overlong in three bytes
        {"\xED\xA0\x80", L"\uFFFD", false},      // a surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", L"\uFFFD", false},  // a lead byte only for values above it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(platform::Utf8ToWide(c.bytes), c.wide);
        EXPECT_EQ(platform::IsValidUtf8(c.bytes), c.valid);
    }
}

TEST(Utf8Test, EncodesWhatUtf8CanCarryAndReplacesTheRest) {
    const std::wstring text = L"a中\U0001F600";
    EXPECT_EQ(platform::WideToUtf8(text), "a\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(platform::Utf8ToWide(platform::WideToUtf8(text)), text);
    const std::wstring bad{static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)};
    EXPECT_EQ(platform::WideToUtf8(bad), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
