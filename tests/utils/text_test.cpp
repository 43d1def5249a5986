// Code-page conversions and the small string operations.
#include "utils/text.h"

#include <gtest/gtest.h>

namespace {

struct WideCase {
    std::string narrow;
    unsigned codePage;
    std::wstring wide;
};

TEST(TextTest, ToWideDecodesByCodePage) {
    const WideCase cases[] = {
        {"", 65001, L""},
        {"plain", 65001, L"plain"},
        {"\xE4\xB8\xAD\xE6\x96\x87", 65001, L"中文"},
        {"\xF0\x9F\x98\x80", 65001, L"\U0001F600"},
        {std::string("ab\0cd", 5), 65001, L"ab"},  // up to the first zero
        {"\xD6\xD0\xCE\xC4", 936, L"中文"},        // a package that says Encode=936
        {"caf\xE9", 1252, L"café"},
        {"a\xFF"
         "b",
         65001,
         L"a\uFFFD"
         "b"},                           // a bad byte does not lose the text
        {"\xE4\xB8", 65001, L"\uFFFD"},  // a character cut by a read boundary
        {"x\xD6", 936, L"x\uFFFD"},
        {"anything", 123456, L""},  // unknown code page
        {"ascii", 0, L"ascii"},     // the locale's codeset (UTF-8 here)
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utils::ToWide(c.narrow, c.codePage), c.wide) << c.narrow << " cp " << c.codePage;
}

TEST(TextTest, ToNarrowEncodesWithoutADefaultCharacter) {
    EXPECT_EQ(Utils::ToNarrow(L"", 65001), "");
    EXPECT_EQ(Utils::ToNarrow(L"", 936), "");
    EXPECT_EQ(Utils::ToNarrow(L"中文/path", 65001), "\xE4\xB8\xAD\xE6\x96\x87/path");
    EXPECT_EQ(Utils::ToNarrow(L"中文", 936), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(Utils::ToNarrow(std::wstring(L"ab\0cd", 5), 65001), "ab");
    EXPECT_EQ(Utils::ToNarrow(L"中文", 1252), "");  // not representable: nothing
    EXPECT_EQ(Utils::ToNarrow(L"x", 123456), "");
    EXPECT_EQ(Utils::ToWide(Utils::ToNarrow(L"Scrivex 安装", 0), 0), L"Scrivex 安装");
}

TEST(TextTest, StringOperations) {
    EXPECT_TRUE(Utils::StartsWith(std::wstring(L"State=Success"), std::wstring(L"State=")));
    EXPECT_FALSE(Utils::StartsWith(std::wstring(L"state=Success"), std::wstring(L"State=")));
    EXPECT_FALSE(Utils::StartsWith(std::wstring(L"St"), std::wstring(L"State=")));
    EXPECT_TRUE(Utils::StartsWith(std::string("abc"), std::string("")));

    EXPECT_EQ(Utils::Trim(L" \t Success \r\n"), L"Success");
    EXPECT_EQ(Utils::TrimLeft(L"\r\n x "), L"x ");
    EXPECT_EQ(Utils::TrimRight(L" x \r"), L" x");
    EXPECT_EQ(Utils::Trim(L" \t\r\n"), L"");

    EXPECT_EQ(Utils::ReplaceAll(L"a${ROUTE}b${ROUTE}", L"${ROUTE}", L"r"), L"arbr");
    EXPECT_EQ(Utils::ReplaceAll(L"aab", L"ab", L"b"), L"b");  // searched again from the start
    EXPECT_EQ(Utils::ReplaceAll(L"x", L"", L"y"), L"x");
    // A replacement holding the pattern would never end: one pass instead.
    EXPECT_EQ(Utils::ReplaceAll(L"a-a", L"a", L"aa"), L"aa-aa");

    EXPECT_EQ(Utils::ToDecimal(0), L"0");
    EXPECT_EQ(Utils::ToDecimal(4294967295u), L"4294967295");
}

}  // namespace
